#pragma once
// Source of cryptographically strong random bytes. init() makes sure the
// source is ready; generate() may then be called from several threads.
#include <cstddef>
#include <memory>

#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

class Random : private NonCopyable {
public:
    Random();
    ~Random();

    bool init();
    bool generate(void* buffer, size_t length);

private:
    struct State;
    std::unique_ptr<State> mState;
};

}  // namespace de::quorvel::nubex
