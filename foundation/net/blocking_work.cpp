/*
 * Keeps, for each thread, the observer it serves for and a nesting depth, so that a scope object
 * tells the observer only where the outermost blocking work begins and ends.
 */
#include "foundation/net/blocking_work.h"

#include <cstddef>

namespace de::quorvel::nubex {

namespace {

thread_local BlockingObserver* tObserver = nullptr;
thread_local size_t tDepth = 0;

}  // namespace

BlockingWork::BlockingWork() : mObserver(tObserver)
{
    if (mObserver != nullptr && tDepth++ == 0) {
        mObserver->blockingBegins();
    }
}

BlockingWork::~BlockingWork()
{
    if (mObserver != nullptr && --tDepth == 0) {
        mObserver->blockingEnds();
    }
}

void BlockingWork::observeThisThread(BlockingObserver* observer)
{
    tObserver = observer;
    // To be set outside observed BlockingWork only: a destructor lowers the depth its constructor
    // raised.
    tDepth = 0;
}

bool BlockingWork::servesFor(const BlockingObserver* observer)
{
    return observer != nullptr && tObserver == observer && tDepth == 0;
}

}  // namespace de::quorvel::nubex
