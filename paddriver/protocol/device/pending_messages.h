#pragma once
// The requests of a pad device object that still await their answer,
// counted per report id, and the wait for them: a wait wakes the moment an
// answer is taken (or announce() tells of another change). The clock and the
// sleep are injectable, so that time-outs can be tested without waiting:
// with them, a wait's step is the injected sleep.
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class PendingMessages {
public:
    using Clock = std::function<uint32_t()>;
    using Sleep = std::function<void(int milliseconds)>;
    enum Outcome { Answered, UnknownId, CountNotPositive };
    // A time by which every wait and sleep ends, whichever thread waits:
    // the time of the caller's request is up.
    struct Bound {
        bool set = false;
        uint32_t at = 0;  // ticks
    };

    // The system's tick count, real sleeps and waits.
    PendingMessages();
    PendingMessages(Clock clock, Sleep sleep);

    void add(int8_t id);
    // Takes one count off the id, or every count when all is set (one answer
    // that stands for all the id's requests); count receives the count found.
    // late, when given, receives how long after the id's first unanswered
    // request the answer came if a wait for it had run out before, else 0.
    Outcome take(int8_t id, int& count, bool all = false, uint32_t* late = nullptr);
    // A wait for the id ran out: one count is dropped (with drop), and the
    // answer that may still come is late.
    void expire(int8_t id, bool drop = true);
    // Takes every count off the id; their answers count as late ones when
    // late is set.
    void forget(int8_t id, bool late);
    // The id's count (0 when absent).
    int count(int8_t id);
    // Milliseconds since the pad last answered anything (a take), or since
    // `since` when that is later. The clock is read under the lock, after
    // the stamp: an answer that another thread takes meanwhile counts as
    // just now, never as one from before the caller's own reading.
    uint32_t quietFor(uint32_t since);
    void clear();
    // The first id whose count is not 0; false when there is none.
    bool firstOutstanding(int8_t& id, int& count);
    // Waits until the id has no outstanding request: true.
    // Any answer to any request starts the time again; false (nothing
    // taken) once timeout milliseconds passed without progress, or once
    // within milliseconds passed in all when within is not 0. A timeout of
    // 0 or less waits without limit. waited: the milliseconds since the last
    // progress.
    bool wait(int8_t id, const std::atomic<int>& timeout, uint32_t& waited, uint32_t within = 0);
    // Waits until done() is true (true), or within milliseconds passed
    // (false). done() is asked again after every change and announce().
    bool waitUntil(const std::function<bool()>& done, uint32_t within);
    // Wakes the waits to look again: something that a waitUntil() asks
    // about changed.
    void announce();
    uint32_t now() const { return mClock(); }
    // A fixed pause, at most until the bound; nothing ends it early.
    void sleep(int milliseconds) const;

    // The bound in force; none at first.
    Bound bound() const;
    void setBound(const Bound& bound);
    // A bound milliseconds from now, and not later than notAfter.
    Bound boundIn(uint32_t milliseconds, const Bound& notAfter) const;
    // The bound has passed, or the link to the pad is lost: waits end at
    // once, as after their time-out.
    bool cutShort() const;
    // The link to the pad is lost (lost) or back: while it is lost every
    // wait and sleep ends at once, and those under way end now.
    void setLinkLost(bool lost);
    bool linkLost() const { return mLinkLost.load(); }
    // Milliseconds to the bound (0 once it passed or while the link is
    // lost); kNoBound without one.
    uint32_t untilBound() const;
    static constexpr uint32_t kNoBound = UINT32_MAX;

private:
    struct Entry {
        int count = 0;
        uint32_t askedAt = 0;  // the first request not answered since the last answer
        bool late = false;     // a wait for the answer ran out
    };

    // own and total as of change number `seen`.
    void counts(int8_t id, int& own, long& total, uint64_t& seen);
    uint64_t changes();
    void changed();  // under mLock
    // Waits until a change after `seen`, at most milliseconds and the bound.
    void awaitChange(uint64_t seen, int milliseconds);

    static constexpr uint64_t kBoundSet = 1ull << 32;

    Clock mClock;
    Sleep mSleep;
    std::atomic<uint64_t> mBound{0};  // kBoundSet | the tick of the bound
    std::atomic<bool> mLinkLost{false};
    std::mutex mLock;
    std::condition_variable mChanged;
    uint64_t mChanges = 0;  // under mLock: counts every change and announce()
    std::map<int8_t, Entry> mEntries;
    uint32_t mLastAnswer = 0;
    bool mAnswered = false;
};
