#pragma once
// The port thread of one open COM port. It reads what arrives, writes the
// output buffers, watches for line errors and calls its CSerial back on its
// own thread. It waits with poll() on the port, a wake event (new output,
// wake requests, termination) and the port's line-error event.
//
// Output goes into the filling buffer; a write pass swaps it with the
// sending buffer once that one is written, so that no byte leaves twice and
// bytes queued behind a write that waits for room leave in order. While the
// hold count is above 0, a write pass needs a wake request.
//
// A hung-up line (a closed pseudo-terminal master, an unplugged adapter)
// gives one PORT_ERROR and lineHungUp, and no more I/O on the port; every
// 250 ms the thread tries to open the port's device again (a pad that is
// back), with the settings it had and without the output queued meanwhile.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/mutex.h"
#include "foundation/base/thread.h"
#include "platform/devices/serial_port.h"
#include "platform/threads/worker_state.h"

class CSerial;

class SerWinThread : private de::quorvel::nubex::Thread {
public:
    enum : uint32_t { kTerminate = 0x01, kEnded = 0x02, kRunning = 0x10 };

    // Opens "COM" index + 1 with the owner's settings and starts the thread.
    SerWinThread(CSerial& owner, int index, int baudRate, int dataBits, char handshake, char parity, int stopBits);
    ~SerWinThread() override;

    bool isOpen() const { return mPort.isOpen(); }
    int index() const { return mIndex; }
    void terminate();

    int trBuffered(const uint8_t* data, unsigned length);
    bool isTransmitting();
    // Waits until every queued byte was written (true), the thread ended or
    // timeoutMs passed (false; below 0: without limit).
    bool waitUntilSent(int timeoutMs);
    void wakeup();
    void holdWakeup() { ++mHoldCount; }
    void releaseWakeup();

    int setBaudrate(int baudRate);
    int setDatabits(int dataBits);
    char setHandshake(char handshake);
    char setParity(char parity);
    int setStopbits(int stopBitsTimesTen);
    int getBaudrate();
    int getDatabits();
    char getHandshake();
    char getParity();
    int getStopbits();

private:
    struct OutputBuffer {
        std::vector<uint8_t> data;
        size_t written = 0;  // bytes whose write completed
        bool add(const uint8_t* bytes, unsigned length);
        void clear()
        {
            data.clear();
            written = 0;
        }
    };

    void run() override;
    int open();
    void waitForDevice();
    void serRead();
    void serEvent();
    // -1 after a failed write (tried again after 10 ms), else 0.
    int serWrite();
    void hangUp(const char* call, int error);
    void reopen();
    bool updateDCB(const char* setting);
    // Bytes wait to be written; the caller holds mOutputLock.
    bool transmitting() const;

    CSerial& mOwner;
    int mIndex;
    // The flags above; its wake event brings new output, wake requests and
    // termination to the thread's wait. Its waits read the output under
    // mOutputLock, their test lock: it is never held while mState changes
    // or is notified.
    harvox::platform::WorkerState mState{true};
    bool mStarted = false;
    harvox::platform::SerialPort mPort;
    std::string mDevicePath;
    harvox::platform::SerialLineSettings mDcb;  // as applied; keeps 1.5 stop bits
    std::atomic<int> mWakeCount{0};
    std::atomic<int> mHoldCount{0};
    bool mWritePending = false;  // under the output lock: waiting for room
    bool mRetryWrite = false;
    bool mHungUp = false;
    uint32_t mLineErrors = 0;
    de::quorvel::nubex::Mutex mOutputLock;
    OutputBuffer mBuffers[2];
    OutputBuffer* mFilling = &mBuffers[0];
    OutputBuffer* mSending = &mBuffers[1];
    uint8_t mReadBuffer[2048];
};
