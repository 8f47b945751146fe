#pragma once
// Turns at the key agreement of session starts, per user: a page's group
// can cost its check seconds of processor time, so one user's agreements
// run at most a few at once, and the rest wait their turn without holding
// anything else. Another user's agreements never wait for them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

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

    explicit AgreementTurns(unsigned perUser = kAgreementsPerUser,
                            std::chrono::milliseconds longestWait = kAgreementTurnWait);

    // Waits until the user has fewer than perUser turns, at most longestWait.
    Turn take(const User& user);

private:
    void give(const User& user);

    const unsigned mPerUser;
    const std::chrono::milliseconds mLongestWait;
    std::mutex mLock;
    std::condition_variable mGiven;
    std::map<User, unsigned> mRunning;  // users with turns now, never 0
};
