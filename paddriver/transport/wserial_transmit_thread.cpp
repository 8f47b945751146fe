/*
 * Marks mThreadState 1 before the loop and 2 after it; rechecking mStop after the wait keeps a
 * stop wake-up from sending.
 */
#include "paddriver/transport/wserial_transmit_thread.h"

#include "paddriver/transport/wserial_protocol.h"

void WSerialTransmitThread::run()
{
    mProtocol.mThreadState = 1;
    while (!mProtocol.mStop) {
        mProtocol.mQueueSemaphore.wait();
        if (mProtocol.mStop) {
            break;
        }
        mProtocol.processMessage();
    }
    mProtocol.mThreadState = 2;
}
