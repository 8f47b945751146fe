#pragma once
// The bytes one party (a server's user) makes a process hold, against a
// budget: a server's owner implements ByteBudget per party, and the
// connections and readers of that party charge what they keep (bodies,
// parsed trees, answers not yet sent) through HeldBytes, which gives every
// charge back when it goes, whatever the path.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

class ByteBudget {
public:
    virtual ~ByteBudget() = default;
    // Any thread: adds the bytes unless that would pass the budget; false
    // then, with nothing added.
    virtual bool charge(size_t bytes) = 0;
    // Any thread: adds bytes that are held already and cannot be refused
    // (an answer made): the total may pass the budget, and the charges
    // after it are refused until enough is released.
    virtual void add(size_t bytes) = 0;
    virtual void release(size_t bytes) = 0;
};

// A budget of a fixed number of bytes.
class FixedByteBudget : public ByteBudget {
public:
    explicit FixedByteBudget(size_t limit) : mLimit(limit) {}

    bool charge(size_t bytes) override;
    void add(size_t bytes) override { mHeld.fetch_add(bytes, std::memory_order_relaxed); }
    void release(size_t bytes) override { mHeld.fetch_sub(bytes, std::memory_order_relaxed); }
    size_t held() const { return mHeld.load(std::memory_order_relaxed); }
    size_t limit() const { return mLimit; }

protected:
    // A charge of the bytes was refused; nothing here.
    virtual void refused(size_t bytes);

private:
    const size_t mLimit;
    std::atomic<size_t> mHeld{0};
};

// A charge that a budget refused, where it can only be thrown.
class ByteBudgetExceeded : public Exception {
public:
    explicit ByteBudgetExceeded(const std::string& message) : Exception(message) {}
};

// Bytes held against a budget (none: nothing is counted and every charge
// succeeds), released when the holder goes or gives them up. Used by one
// thread at a time; moves with what it counts.
class HeldBytes {
public:
    HeldBytes() = default;
    explicit HeldBytes(std::shared_ptr<ByteBudget> budget) : mBudget(std::move(budget)) {}
    ~HeldBytes() { releaseAll(); }
    HeldBytes(HeldBytes&& other) noexcept : mBudget(std::move(other.mBudget)), mBytes(other.mBytes)
    {
        other.mBytes = 0;
    }
    HeldBytes& operator=(HeldBytes&& other) noexcept
    {
        if (this != &other) {
            releaseAll();
            mBudget = std::move(other.mBudget);
            mBytes = other.mBytes;
            other.mBytes = 0;
        }
        return *this;
    }
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;

    // Holds more bytes, unless the budget refuses them: false then, and
    // what is held stays as it was.
    bool charge(size_t more)
    {
        if (mBudget != nullptr && !mBudget->charge(more)) {
            return false;
        }
        mBytes += more;
        return true;
    }
    // Holds more bytes that cannot be refused.
    void add(size_t more)
    {
        if (mBudget != nullptr) {
            mBudget->add(more);
        }
        mBytes += more;
    }
    void releaseAll()
    {
        if (mBudget != nullptr && mBytes != 0) {
            mBudget->release(mBytes);
        }
        mBytes = 0;
    }
    size_t bytes() const { return mBytes; }
    const std::shared_ptr<ByteBudget>& budget() const { return mBudget; }

private:
    std::shared_ptr<ByteBudget> mBudget;
    size_t mBytes = 0;
};

}  // namespace de::quorvel::nubex
