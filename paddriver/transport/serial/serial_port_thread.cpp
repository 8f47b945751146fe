/*
 * Runs a serial port on a thread of its own, which reads, checks for line errors, writes and then
 * sleeps in one wait, round after round. Callers append bytes to a filling buffer under the output
 * lock and wake the thread, which swaps that buffer with the sending one and writes it without the
 * lock. A hold count keeps queued bytes back, and a wake count lets single writes pass it. When
 * the line hangs up, the thread reports it once and then tries to open the port again at intervals
 * until it succeeds. Line settings are kept in one structure that is written to the port when a
 * setter changes it and again after reopening.
 */
#include "paddriver/transport/serial/serial_port_thread.h"

#include <errno.h>
#include <ctype.h>

#include <algorithm>
#include <limits>
#include <new>

#include "paddriver/transport/serial/cserial.h"
#include "platform/threads/poll_wait.h"
#include "utility/lprintf.h"

using harvox::platform::SerialLineSettings;

namespace {

// Pause before a failed write is tried again, and after a failed wait.
constexpr int kRetryMs = 10;
// Interval between attempts to open a port whose line hung up.
constexpr int kReopenMs = 250;
constexpr unsigned kGrowth = 1000;
constexpr char kRefused = static_cast<char>(0xFF);
constexpr int kAcceptedRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,
                                  19200, 38400, 56000, 57600, 115200, 128000, 256000};

bool acceptedRate(int rate)
{
    for (int accepted : kAcceptedRates) {
        if (accepted == rate) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Appends the bytes, or returns false and leaves the buffered ones as they were. The caller holds
// mOutputLock, because the port thread may swap the buffers at any time.
bool SerWinThread::OutputBuffer::add(const uint8_t* bytes, unsigned length)
{
    // Added in 64 bits, so that a large length cannot wrap past the check below.
    const uint64_t needed = static_cast<uint64_t>(data.size()) + length;
    if (needed + kGrowth > std::numeric_limits<uint32_t>::max()) {
        lprintf2("%s(): overflow for adding %u bytes\n", "SerWinThread::OutputBuffer::add", length);
        return false;
    }
    try {
        // An empty buffer without capacity that is given 16 bytes reserves 1016. A full one with a
        // capacity of 4000 reserves 8000, since doubling exceeds the 5016 of the other rule.
        if (needed > data.capacity()) {
            // At least the length and 1000 bytes more; doubling keeps many
            // small appends from copying the buffer again and again.
            data.reserve(std::max<size_t>(data.capacity() + length + kGrowth, 2 * data.capacity()));
        }
        data.insert(data.end(), bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        lprintf2("%s(): cannot allocate %u bytes\n", "SerWinThread::OutputBuffer::add",
                 static_cast<unsigned>(data.capacity() + length + kGrowth));
        return false;
    }
    return true;
}

SerWinThread::SerWinThread(CSerial& owner, int index, int baudRate, int dataBits, char handshake, char parity,
                           int stopBits)
    : mOwner(owner), mIndex(index)
{
    // After a failure the port is closed and mStarted stays false, which makes the later
    // terminate() do nothing.
    if (mState.wakeEvent() < 0 || open() != 0) {
        mPort.close();
        return;
    }
    // The settings are applied before the thread starts, so its first read already uses them.
    setBaudrate(baudRate);
    setDatabits(dataBits);
    setHandshake(handshake);
    setParity(parity);
    setStopbits(stopBits);
    mStarted = start();
    if (!mStarted) {
        lprintf1("%s(): cannot start thread, error %ld, 0x%lx\n", "SerWinThread::SerWinThread", static_cast<long>(errno),
                 static_cast<unsigned long>(errno));
        mPort.close();
        return;
    }
    // kEnded is waited for as well, so a thread that ends at once does not leave the constructor
    // waiting.
    mState.waitForAny(kRunning | kEnded);
}

SerWinThread::~SerWinThread()
{
    terminate();
}

int SerWinThread::open()
{
    char name[32];
    snprintf(name, sizeof name, "\\\\.\\COM%d", mIndex + 1);
    mDevicePath = harvox::platform::serialDevicePath(mIndex + 1);
    mHoldCount = 0;
    const int error = mPort.open(mDevicePath);
    if (error != 0) {
        lprintf2("%s(%d) - cannot open serial port %s, error %ld\n", "SerWinThread::open", mIndex, name,
                 static_cast<long>(error));
        return -1;
    }
    if (!mPort.getSettings(mDcb)) {
        lprintf2("%s(%d) - GetCommState() failed, error %ld\n", "SerWinThread::open", mIndex, static_cast<long>(errno));
    }
    // Opening starts with empty queues, and the error count read next is the baseline, so errors
    // from before the opening are not reported.
    mPort.purge();
    mLineErrors = mPort.lineErrors();
    return 0;
}

// Stops the thread before the port is closed, so the thread never reads or waits on a closed
// descriptor. A second call returns at once because mStarted is already false.
void SerWinThread::terminate()
{
    if (!mStarted) {
        return;
    }
    mStarted = false;
    mState.request(kTerminate);
    join();
    mPort.close();
    lprintf4("%s() - closed handle %ld\n", "SerWinThread::terminate", static_cast<long>(mIndex));
}

void SerWinThread::run()
{
    mState.change(kRunning);
    while (!mState.any(kTerminate)) {
        waitForDevice();
    }
    // Ends the waits in waitUntilSent(), as no more bytes will be written.
    mState.change(kEnded, kRunning);
}

// Reached from both the read and the write path, so the flag makes sure that one hang-up is
// reported once. It is set before the callbacks run. An error of 0 means that the read met the end
// of the stream.
void SerWinThread::hangUp(const char* call, int error)
{
    if (mHungUp) {
        return;
    }
    mHungUp = true;
    lprintf3("%s(): %s failed, error %ld, the line hung up\n", "SerWinThread::waitForDevice", call,
             static_cast<long>(error));
    mOwner.sendEvent(CSerial::PORT_ERROR_EVENT, nullptr, 0);
    mOwner.lineHungUp();
}

// Tried about every 250 ms while the line is down. A failed attempt is not logged, since it would
// fill the log for as long as the pad is away.
void SerWinThread::reopen()
{
    // Looked up again on each attempt, because the COM number may lead to another device by now.
    const std::string path = harvox::platform::serialDevicePath(mIndex + 1);
    if (mPort.open(path) != 0) {
        return;
    }
    mDevicePath = path;
    // Not purged: what the pad sends once it is back is its own.
    updateDCB("reopen");
    mLineErrors = mPort.lineErrors();
    {
        // What was queued for the pad that went away is not for this one.
        de::quorvel::nubex::MutexLock lock(mOutputLock);
        // If this stayed set, trBuffered() would take a write to be under way and not wake the
        // thread for new bytes.
        mWritePending = false;
        mFilling->clear();
        mSending->clear();
    }
    // Cleared only after the settings and buffers are ready. From the next round on, the port is
    // read, written and watched again.
    mHungUp = false;
    lprintf3("%s(): port %s opened again after the line hung up\n", "SerWinThread::waitForDevice", path.c_str());
    mOwner.lineBack();
}

// Reads until the port has nothing more to give. The termination flag is checked before each read,
// so a steady stream cannot keep the thread from ending. The read buffer is reused, so the bytes
// are valid only during the callback.
void SerWinThread::serRead()
{
    while (!mHungUp && !mState.any(kTerminate)) {
        const long n = mPort.read(mReadBuffer, sizeof mReadBuffer);
        if (n > 0) {
            mOwner.sendEvent(CSerial::RECEIVE_CHAR_EVENT, mReadBuffer, static_cast<unsigned>(n));
            continue;
        }
        if (n == 0) {
            hangUp("ReadFile()", 0);  // the other end of a pseudo-terminal closed
        } else if (errno == EIO || errno == ENODEV || errno == EBADF) {
            // These errors mean that the device is gone. EAGAIN is the normal end of the loop, and
            // other errors are logged and left to the next round.
            hangUp("ReadFile()", errno);
        } else if (errno != EAGAIN) {
            lprintf3("%s(): ReadFile() failed, received %ld of %ld bytes, error %ld, 0x%lx\n", "SerWinThread::SerRead",
                     0l, static_cast<long>(sizeof mReadBuffer), static_cast<long>(errno),
                     static_cast<unsigned long>(errno));
        }
        return;
    }
}

void SerWinThread::serEvent()
{
    // The event is cleared before the counter is read. An error that arrives in between is either
    // in the count already or sets the event again, so none is missed.
    harvox::platform::clearWakeEvent(mPort.lineErrorEvent());
    const uint32_t errors = mPort.lineErrors();
    if (errors == mLineErrors) {
        return;
    }
    // Unsigned subtraction stays right when the counter wraps: from 0xffffffff to 1 it gives 2.
    // However many errors came together, one event is raised.
    const uint32_t count = errors - mLineErrors;
    mLineErrors = errors;
    if ((mOwner.getTraceFlags() & CSerial::TRACE_ERRORS) != 0) {
        lprintf5("%s(EV_ERR): called\n", "SerWinThread::ProcessStatusEvent");
    }
    mOwner.sendEvent(CSerial::PORT_ERROR_EVENT, nullptr, 0);
    lprintf3("%s(): cleared errors 0x%x\n", "SerWinThread::ProcessStatusEvent", count);
}

// Writes until both buffers are empty or the port takes no more. 0 means that no timed retry is
// needed; -1 asks waitForDevice() for another try after kRetryMs, or follows a request to
// terminate.
int SerWinThread::serWrite()
{
    if (mHungUp) {
        return 0;
    }
    bool pending = false;
    {
        de::quorvel::nubex::MutexLock lock(mOutputLock);
        pending = mWritePending;
    }
    // A write that had to wait has passed the hold already and simply goes on. A new one uses up a
    // wake request if there is one, and otherwise stops at a hold.
    if (!pending) {
        if (mWakeCount.load() > 0) {
            --mWakeCount;
        } else if (mHoldCount.load() > 0) {
            return 0;
        }
    }
    for (;;) {
        const uint8_t* chunk = nullptr;
        size_t length = 0;
        {
            de::quorvel::nubex::MutexLock lock(mOutputLock);
            mWritePending = false;
            // The buffers are swapped only when the sending one is used up. This keeps the order,
            // as the filling buffer holds the later bytes. The swap exchanges two pointers, so the
            // lock is held only briefly.
            if (mSending->written == mSending->data.size()) {
                if (mFilling->data.empty()) {
                    mSending->clear();
                    return 0;
                }
                std::swap(mFilling, mSending);
                mFilling->clear();
            }
            chunk = mSending->data.data() + mSending->written;
            length = mSending->data.size() - mSending->written;
        }
        // Only this thread swaps or clears the sending buffer, so its bytes
        // stay in place outside the lock.
        const long n = mPort.write(chunk, length);
        // The port is full. The flag makes waitForDevice() watch for room, and the bytes stay
        // where they are.
        if (n < 0 && errno == EAGAIN) {
            de::quorvel::nubex::MutexLock lock(mOutputLock);
            mWritePending = true;
            if ((mOwner.getTraceFlags() & CSerial::TRACE_TRANSMITTED) != 0) {
                lprintf3("%s(): WriteFile() returns: IO_PENDING\n", "SerWinThread::SerWrite");
            }
            return 0;
        }
        if (n < 0) {
            if (errno == EIO || errno == ENODEV || errno == EBADF) {
                hangUp("WriteFile()", errno);
                return 0;
            }
            // written is not advanced, so the same bytes are tried again in the next round.
            lprintf3("%s(): %ld bytes of %ld sent - error %ld, 0x%lx\n", "SerWinThread::SerWrite", 0l,
                     static_cast<long>(length), static_cast<long>(errno), static_cast<unsigned long>(errno));
            return -1;
        }
        if (n > 0) {
            // Raised without the lock, so the callback may queue more bytes. The count is advanced
            // only afterwards, so isTransmitting() stays true until the callback has returned.
            mOwner.sendEvent(CSerial::TRANSMIT_CHAR_EVENT, chunk, static_cast<unsigned>(n));
        }
        {
            de::quorvel::nubex::MutexLock lock(mOutputLock);
            // The port may take only a part: when 1000 of 4096 bytes are written, the next pass
            // offers the remaining 3096.
            mSending->written += static_cast<size_t>(n);
        }
        if (mState.any(kTerminate)) {
            return -1;
        }
    }
}

// One round of the thread: read, check for errors, write, then sleep until there is something to
// do. Errors and hang-ups found on the way decide what is watched and for how long.
void SerWinThread::waitForDevice()
{
    serRead();
    if (!mHungUp) {
        serEvent();
    }
    mRetryWrite = serWrite() < 0;
    mState.notify();  // outside the output lock: a waitUntilSent() looks at what was written
    bool pending = false;
    {
        de::quorvel::nubex::MutexLock lock(mOutputLock);
        pending = mWritePending;
    }
    harvox::platform::WaitItem items[3] = {{mState.wakeEvent(), harvox::platform::kWaitReadable, 0},
                                           {mPort.lineErrorEvent(), harvox::platform::kWaitReadable, 0},
                                           {mPort.descriptor(), 0, 0}};
    size_t count = 2;
    if (!mHungUp) {
        // A hung-up line stays readable for ever: it is no longer watched.
        items[2].wanted = static_cast<short>(harvox::platform::kWaitReadable |
                                             (pending ? harvox::platform::kWaitWritable : 0));
        count = 3;
    }
    // On a hung-up line the wait ends after 250 ms for the next attempt to open it, and after a
    // failed write it ends after 10 ms. Otherwise it has no limit, because new bytes, wake
    // requests and termination signal the wake event.
    const int timeout = mHungUp ? kReopenMs : mRetryWrite ? kRetryMs : -1;
    if (harvox::platform::waitForAny(items, count, timeout) < 0) {
        lprintf3("%s(): WaitForMultipleObjects() failed, error %ld\n", "SerWinThread::waitForDevice",
                 static_cast<long>(errno));
        // A back-off, not a wait for anything: no spinning while poll() fails.
        de::quorvel::nubex::Thread::sleep(kRetryMs);
        return;
    }
    // Cleared before the next round looks at the buffers and counts, so a wake that comes after
    // this line ends the next wait at once.
    if (items[0].found != 0) {
        mState.clearWake();
    }
    if (mHungUp && !mState.any(kTerminate)) {
        reopen();
    }
}

// Queues the bytes for the port thread and never writes itself, so it does not wait for a slow
// line. An empty call returns 0 without waking the thread.
int SerWinThread::trBuffered(const uint8_t* data, unsigned length)
{
    if (length == 0) {
        return 0;
    }
    bool pending = false;
    {
        de::quorvel::nubex::MutexLock lock(mOutputLock);
        if (!mFilling->add(data, length)) {
            return -1;
        }
        pending = mWritePending;
    }
    const bool trace = (mOwner.getTraceFlags() & CSerial::TRACE_TRANSMITTED) != 0;
    // Held bytes are already queued when 0 is returned, so a caller that sent them again would
    // double them.
    if (mHoldCount.load() > 0) {
        if (trace) {
            lprintf3("%s(%p, %d) - enqueuing data\n", "SerWinThread::trBuffered", static_cast<const void*>(data),
                     static_cast<int>(length));
        }
        return 0;
    }
    // While a write is pending the thread wakes when the port has room, and its loop then takes
    // the bytes added here as well.
    if (!pending) {
        mState.wake();
    } else if (trace) {
        lprintf3("%s(%p, %d) - write pending, caching data\n", "SerWinThread::trBuffered",
                 static_cast<const void*>(data), static_cast<int>(length));
    }
    return static_cast<int>(length);
}

bool SerWinThread::waitUntilSent(int timeoutMs)
{
    // The condition uses transmitting() because the wait is handed mOutputLock, which
    // isTransmitting() would take itself. kEnded ends the wait when the thread is gone with bytes
    // left, and the check below then gives false.
    mState.waitUntil(
        mOutputLock, [this](uint32_t flags) { return (flags & kEnded) != 0 || !transmitting(); }, timeoutMs);
    return !isTransmitting();
}

bool SerWinThread::isTransmitting()
{
    de::quorvel::nubex::MutexLock lock(mOutputLock);
    return transmitting();
}

// The caller holds mOutputLock. Bytes that are queued but held back count as being transmitted
// too.
bool SerWinThread::transmitting() const
{
    return mWritePending || mFilling->written < mFilling->data.size() || mSending->written < mSending->data.size();
}

void SerWinThread::wakeup()
{
    // Raised before the thread is woken, so that serWrite() finds the request.
    ++mWakeCount;
    mState.wake();
}

// Lowers the hold by one, but never below zero: a failed exchange reloads held and the loop checks
// it again. With 2 holds it leaves 1 and wakes nobody, and with none it becomes a wake request.
void SerWinThread::releaseWakeup()
{
    int held = mHoldCount.load();
    while (held > 0) {
        if (mHoldCount.compare_exchange_weak(held, held - 1)) {
            return;
        }
    }
    wakeup();
}

bool SerWinThread::updateDCB(const char* setting)
{
    if (mPort.setSettings(mDcb)) {
        return true;
    }
    lprintf3("%s(%p) SetCommState(%s) failed, error %ld\n", "SerWinThread::updateDCB", static_cast<void*>(this),
             setting, static_cast<long>(errno));
    return false;
}

int SerWinThread::setBaudrate(int baudRate)
{
    // A closed port gives -1 by way of the getter, and -1 as the argument only asks for the
    // current rate.
    if (!mPort.isOpen() || baudRate == -1) {
        return getBaudrate();
    }
    if (!acceptedRate(baudRate)) {
        lprintf3("%s(%d) unsupported baudrate %d\n", "SerWinThread::setBaudrate", mIndex, baudRate);
        return -1;
    }
    // The port is written to only when the rate changes.
    if (mDcb.baudRate != static_cast<uint32_t>(baudRate)) {
        mDcb.baudRate = static_cast<uint32_t>(baudRate);
        updateDCB("setBaudrate");
    }
    return getBaudrate();
}

int SerWinThread::setDatabits(int dataBits)
{
    if (!mPort.isOpen() || dataBits == -1) {
        return getDatabits();
    }
    if (dataBits < 5 || dataBits > 8) {
        lprintf3("%s(%d) unsupported databits %d\n", "SerWinThread::setDatabits", mIndex, dataBits);
        return -1;
    }
    if (mDcb.byteSize != dataBits) {
        mDcb.byteSize = static_cast<uint8_t>(dataBits);
        updateDCB("setDatabits");
    }
    return mDcb.byteSize;
}

char SerWinThread::setHandshake(char handshake)
{
    if (!mPort.isOpen() || handshake == kRefused) {
        return getHandshake();
    }
    // The change is made on a copy, so an unknown letter leaves mDcb as it was.
    SerialLineSettings wanted = mDcb;
    // The cast is needed because tolower() is undefined for negative values other than EOF, and
    // char may be signed.
    switch (tolower(static_cast<unsigned char>(handshake))) {
    case 'n':
        wanted.rtsControl = harvox::platform::kRtsControlEnable;
        wanted.outX = wanted.inX = false;
        break;
    case 'h':
        wanted.rtsControl = harvox::platform::kRtsControlHandshake;
        wanted.outX = wanted.inX = false;
        break;
    case 'x':
        wanted.rtsControl = harvox::platform::kRtsControlEnable;
        wanted.outX = wanted.inX = true;
        break;
    default:
        lprintf3("%s(%d) unsupported handshake %c\n", "SerWinThread::setHandshake", mIndex, handshake);
        return kRefused;
    }
    if (wanted.rtsControl != mDcb.rtsControl || wanted.outX != mDcb.outX || wanted.inX != mDcb.inX) {
        mDcb = wanted;
        updateDCB("setHandshake");
    }
    return handshake;
}

char SerWinThread::setParity(char parity)
{
    if (!mPort.isOpen() || parity == kRefused) {
        return getParity();
    }
    SerialLineSettings wanted = mDcb;
    // Checking is on for every parity except 'n', which turns it off again below.
    wanted.parityCheck = true;
    switch (tolower(static_cast<unsigned char>(parity))) {
    case 'n':
        wanted.parityCheck = false;
        wanted.parity = harvox::platform::kNoParity;
        break;
    case 'o':
        wanted.parity = harvox::platform::kOddParity;
        break;
    case 'e':
        wanted.parity = harvox::platform::kEvenParity;
        break;
    case 'm':
        wanted.parity = harvox::platform::kMarkParity;
        break;
    default:
        lprintf3("%s(%d) unsupported parity %c\n", "SerWinThread::setParity", mIndex, parity);
        return kRefused;
    }
    if (wanted.parityCheck != mDcb.parityCheck || wanted.parity != mDcb.parity) {
        mDcb = wanted;
        updateDCB("setParity");
    }
    return parity;
}

int SerWinThread::setStopbits(int stopBitsTimesTen)
{
    if (!mPort.isOpen() || stopBitsTimesTen == -1) {
        return getStopbits();
    }
    uint8_t stopBits = 0;
    switch (stopBitsTimesTen) {
    case 10:
        stopBits = harvox::platform::kOneStopBit;
        break;
    case 15:
        stopBits = harvox::platform::kOne5StopBits;
        break;
    case 20:
        stopBits = harvox::platform::kTwoStopBits;
        break;
    default:
        lprintf3("%s(%d) unsupported stopbits %d\n", "SerWinThread::setStopbits", mIndex, stopBitsTimesTen);
        return -1;
    }
    if (mDcb.stopBits != stopBits) {
        mDcb.stopBits = stopBits;
        updateDCB("setStopbits");
    }
    return stopBitsTimesTen;
}

int SerWinThread::getBaudrate()
{
    // A rate outside the table gives -1 even when the port runs at it: 14400 left over from
    // earlier use would not be returned.
    return mPort.isOpen() && acceptedRate(static_cast<int>(mDcb.baudRate)) ? static_cast<int>(mDcb.baudRate) : -1;
}

int SerWinThread::getDatabits()
{
    return mPort.isOpen() ? mDcb.byteSize : -1;
}

char SerWinThread::getHandshake()
{
    if (!mPort.isOpen()) {
        return kRefused;
    }
    // RTS handshake is looked at first. Of the two XON/XOFF directions only the output one
    // decides, as setHandshake() sets both alike.
    if (mDcb.rtsControl == harvox::platform::kRtsControlHandshake) {
        return 'h';
    }
    return mDcb.outX ? 'x' : 'n';
}

char SerWinThread::getParity()
{
    if (!mPort.isOpen()) {
        return kRefused;
    }
    if (!mDcb.parityCheck) {
        return 'n';
    }
    switch (mDcb.parity) {
    case harvox::platform::kNoParity:
        return 'n';
    case harvox::platform::kOddParity:
        return 'o';
    case harvox::platform::kEvenParity:
        return 'e';
    case harvox::platform::kMarkParity:
        return 'm';
    // The port may have been opened with a parity that has no letter here.
    default:
        return kRefused;
    }
}

int SerWinThread::getStopbits()
{
    if (!mPort.isOpen()) {
        return -1;
    }
    // The reverse of the mapping in setStopbits(), so 15 comes back as 15 although it is kept as a
    // code.
    switch (mDcb.stopBits) {
    case harvox::platform::kOneStopBit:
        return 10;
    case harvox::platform::kOne5StopBits:
        return 15;
    case harvox::platform::kTwoStopBits:
        return 20;
    default:
        return -1;
    }
}
