/*
 * Asks the thread to end before waiting, because join() alone would wait out the whole run.
 */
#include "connector/common/stoppable_thread.h"

void StoppableThread::stopAndJoin()
{
    stop();
    join();
}
