/*
 * Turns the descriptor limit into a number of connections and holds the configured number to it.
 */
#include "connector/hosting/connection_bound.h"

#include <algorithm>
#include <cstdint>

size_t connectionBound(size_t configured, size_t descriptorLimit, std::string* lowered)
{
    lowered->clear();
    size_t carried = SIZE_MAX;
    // A limit of 1024 carries (1024 - 64) / 4 = 240. Up to 68 the result is 1, which also keeps
    // the unsigned subtraction from wrapping.
    if (descriptorLimit != 0)
        carried = descriptorLimit <= kReservedDescriptors + kDescriptorsPerConnection
                      ? 1
                      : (descriptorLimit - kReservedDescriptors) / kDescriptorsPerConnection;
    if (configured == 0)
        return std::min(kMostConnections, carried);
    if (configured <= carried)
        return configured;
    *lowered = "max-connections=" + std::to_string(configured) + " is more than the descriptor limit of " +
               std::to_string(descriptorLimit) + " carries: " + std::to_string(carried) + " connections at once";
    return carried;
}
