#pragma once

namespace de::quorvel::nubex {

// Base of every class that owns an operating-system resource: such objects
// are passed by pointer or reference and have exactly one owner.
class NonCopyable {
protected:
    NonCopyable() = default;
    ~NonCopyable() = default;

public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
};

}  // namespace de::quorvel::nubex
