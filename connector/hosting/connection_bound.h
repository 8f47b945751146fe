#pragma once
// How many connections the service serves at once: the "max-connections"
// key, within what the process's descriptor limit carries.
#include <cstddef>
#include <string>

// Descriptors that one connection may hold: its socket and stop event, and
// a worker pipe with its own when relayed; and those the process keeps for
// itself. A connection that waits for a request costs no thread and about
// 1.2 KiB of the service's memory, so the bound is that of the descriptors,
// up to a number that a machine's users hardly reach together.
constexpr size_t kDescriptorsPerConnection = 4;
constexpr size_t kReservedDescriptors = 64;
constexpr size_t kMostConnections = 16384;

// The bound for the configured number (0: not set, then as many as the
// limit carries, at most kMostConnections) and the descriptor limit (0:
// none). A configured number beyond what the limit carries is lowered to
// that, and *lowered says so in one line (empty otherwise): accepting more
// would fail for want of descriptors, again and again.
size_t connectionBound(size_t configured, size_t descriptorLimit, std::string* lowered);
