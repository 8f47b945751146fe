#pragma once
// Turns at the key agreement of session starts, per user: a page's group
// can cost its check seconds of processor time, so one user's agreements
// run at most a few at once, and the rest wait their turn without holding
// anything else. Another user's agreements never wait for them.
//
// A user's starts get their turns in the order they came. A start waits on
// its thread (take), or with no thread (Waiter: its connection is
// suspended meanwhile, and it is told once the turn is its or its wait has
// lasted too long). The waits that last too long are refused by one thread
// of the turns' own, started at the first wait; a wait holds none.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/base/non_copyable.h"

// The agreements of one user that run at once.
constexpr unsigned kAgreementsPerUser = 2;
// The longest wait for a turn: as long as a few agreements at the prime
// size cap take, queued behind the user's own.
constexpr std::chrono::seconds kAgreementTurnWait{60};

class AgreementTurns : private de::quorvel::nubex::NonCopyable {
public:
    // A user: the user that made the page's end, or the pipe client's user;
    // nullopt for every request whose user is not known, which share turns.
    using User = std::optional<uint32_t>;

    // The turn taken, until the object ends; none when the wait was too long.
    class Turn : private de::quorvel::nubex::NonCopyable {
    public:
        ~Turn();
        explicit operator bool() const { return mTurns != nullptr; }

    private:
        friend class AgreementTurns;
        Turn(AgreementTurns* turns, const User& user) : mTurns(turns), mUser(user) {}
        AgreementTurns* mTurns;
        User mUser;
    };

    // A place in a user's queue for a start that waits with no thread.
    class Waiter : private de::quorvel::nubex::NonCopyable {
    public:
        // decided is called once, under the turns' lock (it must not block,
        // nor take a lock that is held while the turns are asked), when the
        // turn is the waiter's or its wait has lasted too long; for a turn,
        // false declines it: it passes on, and the waiter holds nothing.
        explicit Waiter(std::function<bool()> decided) : mDecided(std::move(decided)) {}

    private:
        friend class AgreementTurns;
        std::function<bool()> mDecided;
        enum class State { out, queued, given, refused } mState = State::out;
        User mUser;
        std::chrono::steady_clock::time_point mDeadline;
    };

    explicit AgreementTurns(unsigned perUser = kAgreementsPerUser,
                            std::chrono::milliseconds longestWait = kAgreementTurnWait);
    // Every waiter has left or been decided.
    ~AgreementTurns();

    // Waits until the user has fewer than perUser turns, at most longestWait.
    Turn take(const User& user);

    // True when the user has a turn free, which is the waiter's now; else
    // the waiter is queued (false), and its decided is called later.
    bool takeOrQueue(const User& user, Waiter& waiter);
    // What was decided for the waiter (a turn, or none when its wait
    // lasted too long), which is out from then on.
    Turn takeDecided(Waiter& waiter);
    // The waiter gives up its place, or the turn given to it, which passes
    // on. No call of decided runs on return.
    void withdraw(Waiter& waiter);

private:
    // Under the lock: the user's turn ends, and passes to the first waiter
    // who takes it.
    void giveLocked(const User& user);
    void give(const User& user);
    // The timer: refuses each wait once it has lasted longestWait.
    void refuseLateWaits();

    const unsigned mPerUser;
    const std::chrono::milliseconds mLongestWait;
    std::mutex mLock;
    std::map<User, unsigned> mRunning;               // users with turns now, never 0
    std::map<User, std::deque<Waiter*>> mQueued;     // users with waiters, in turn, never empty
    std::condition_variable mQueuesChanged;          // the timer looks again
    bool mEnding = false;
    // The timer, started at the first wait.
    std::once_flag mTimerStarted;
    bool mTimerRuns = false;
    std::thread mTimer;
};
