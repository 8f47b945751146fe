#pragma once
// Work that blocks by its nature (a capture's stream, a relay to a session
// worker, a key agreement, the certificate provider, a wait for a slow
// client's bytes) on a thread of a server's serving set: for as long as it
// lasts the thread is out of the set, and another takes its place, so that
// the set's threads never wait on what one user controls while others'
// requests are ready. Such a thread always serves one connection, whose
// place counts toward its user's share (AdmissionPolicy): the threads out
// of the set are bounded by the places.
//
// On any other thread (a pipe client's, a test's, a pad's) it does nothing.
#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

// Told when the serving thread it watches enters and leaves blocking work
// (only the outermost of nested ones).
class BlockingObserver {
public:
    virtual void blockingBegins() = 0;
    virtual void blockingEnds() = 0;

protected:
    ~BlockingObserver() = default;
};

class BlockingWork : private NonCopyable {
public:
    BlockingWork();
    ~BlockingWork();

    // The calling thread is one of observer's serving threads from now on
    // (null: of none).
    static void observeThisThread(BlockingObserver* observer);
    // Whether the calling thread serves for observer and is not in blocking
    // work now: it comes back for the observer's next work soon.
    static bool servesFor(const BlockingObserver* observer);

private:
    BlockingObserver* mObserver;  // the one told, if any
};

}  // namespace de::quorvel::nubex
