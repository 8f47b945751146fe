#pragma once
// The AES-256 key of the container's encrypted part.

const int kContainerKeySize = 32;

// Fills key from the setting HARVOX_CONTAINER_KEY (64 hexadecimal digits) or,
// when it is unset or empty, with the key of the stored containers. False
// (logged without the value) when the setting is malformed.
bool containerKey(unsigned char key[kContainerKeySize]);
