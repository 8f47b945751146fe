/*
 * Requests the stop first, then waits for the thread's end.
 */
#include "connector/stoppable_thread.h"

void StoppableThread::stopAndJoin()
{
    stop();
    join();
}
