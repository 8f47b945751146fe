#pragma once
// Cryptographically strong random bytes from the kernel (getrandom).
#include <cstddef>

namespace harvox::platform {

// True when the kernel's random generator is ready to deliver bytes.
bool secureRandomAvailable();

// Fills length bytes of buffer with random bytes; false when the kernel
// refuses (the buffer may then hold some random bytes already).
bool secureRandomFill(void* buffer, size_t length);

}  // namespace harvox::platform
