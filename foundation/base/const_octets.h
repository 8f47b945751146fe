/*
 * Lets code take the bytes of a string, a vector or a plain pointer in one form without copying;
 * the owner must outlive the view and not move its bytes.
 */
#pragma once
// A read-only view {data, length} of bytes owned elsewhere.
#include <cstddef>
#include <string>
#include <vector>

namespace de::quorvel::nubex {

struct ConstOctets {
    explicit ConstOctets(const std::string& s)
        : data(reinterpret_cast<const unsigned char*>(s.data())), length(s.size())
    {
    }
    // An empty vector always gives null, but an empty string does not, so test length, not data.
    explicit ConstOctets(const std::vector<unsigned char>& v)
        : data(v.empty() ? nullptr : v.data()), length(v.size())
    {
    }
    ConstOctets(const unsigned char* d, size_t n) : data(d), length(n) {}

    const unsigned char* data;
    size_t length;
};

}  // namespace de::quorvel::nubex
