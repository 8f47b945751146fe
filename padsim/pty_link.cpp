/*
 * Runs the simulated pad over a pseudo-terminal. start opens the pair, links the slave to a path
 * and starts a thread; run reads the master, cuts the bytes into frames and passes each sound
 * message to answer. Replies go straight to sendFramed or first through mLate, which calls
 * sendFramed from its callback. Every write to the master is made under mSendMutex, as is the
 * closing of the descriptors, so stop cannot close one in the middle of a write.
 */
#include "padsim/pty_link.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "padsim/serial_frame.h"
#include "platform/threads/poll_wait.h"

namespace harvox::padsim {
namespace {

const char kLink[] = "pty";

// Writes all length bytes or returns false, in which case a part may already be out. The master is
// non-blocking, so a full buffer shows up as EAGAIN and leads to a wait; the 5000 limit starts
// anew with each wait, so a slow reader that keeps taking bytes is not cut off.
bool writeAll(int fd, const uint8_t* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                platform::WaitItem item{fd, platform::kWaitWritable, 0};
                if (platform::waitForAny(&item, 1, 5000) <= 0) {
                    return false;
                }
                continue;
            }
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

PtyLink::PtyLink(PadCore& core, LogFile& wireLog)
    : mCore(core), mWireLog(wireLog), mLate([this](uint64_t, const Bytes& answer) { sendFramed({answer}); })
{
}

bool PtyLink::start(const std::string& path, std::string& error)
{
    struct stat info{};
    // lstat looks at the link itself, so a leftover link whose slave is gone is still found and
    // removed; otherwise symlink below would fail on the existing name.
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode) || unlink(path.c_str()) != 0) {
            error = "pty: " + path + " exists and is not a link";
            return false;
        }
    }
    termios raw{};
    // Raw mode keeps the terminal layer from echoing or translating the binary frames.
    cfmakeraw(&raw);
    char name[256];
    // The steps build on each other: symlink needs the name openpty filled in. The slave stays
    // open here as well, so on Linux the master does not report a hangup each time the host closes
    // its side.
    if (openpty(&mMaster, &mSlave, name, &raw, nullptr) != 0 || symlink(name, path.c_str()) != 0 ||
        (mStopEvent = platform::createWakeEvent()) < 0) {
        error = "pty: " + std::string(strerror(errno));
        return false;
    }
    mPath.claim(path);
    fcntl(mMaster, F_SETFD, FD_CLOEXEC);
    fcntl(mSlave, F_SETFD, FD_CLOEXEC);
    // In blocking mode a full buffer would hold write, and with it mSendMutex, for as long as the
    // host does not read.
    fcntl(mMaster, F_SETFL, fcntl(mMaster, F_GETFL) | O_NONBLOCK);
    mThread = std::thread([this] { run(); });
    return true;
}

void PtyLink::stop()
{
    mLate.stop();
    if (mThread.joinable()) {
        platform::signalWakeEvent(mStopEvent);
        mThread.join();
    }
    mPath.release();
    // sendReports may still be called from another thread; under the lock it finds either an open
    // master or -1, and with -1 it writes nothing.
    std::lock_guard<std::mutex> lock(mSendMutex);
    for (int* fd : {&mMaster, &mSlave}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    if (mStopEvent >= 0) {
        platform::closeWakeEvent(mStopEvent);
        mStopEvent = -1;
    }
}

void PtyLink::run()
{
    FrameReader reader;
    uint8_t buffer[4096];
    for (;;) {
        platform::WaitItem items[2] = {{mStopEvent, platform::kWaitReadable, 0},
                                       {mMaster, platform::kWaitReadable, 0}};
        // The stop event is tested before the read, so a stop wins over input that is still
        // pending.
        if (platform::waitForAny(items, 2, -1) < 0 || items[0].found != 0) {
            return;
        }
        const ssize_t got = read(mMaster, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno != EAGAIN && errno != EINTR) {
                // The slave side hung up; wait a little for it to come back.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        mWireLog.bytes(kLink, true, buffer, static_cast<size_t>(got));
        // The reader lives outside the loop, so a frame split over two reads is finished by the
        // later feed. A damaged frame never reaches the core, and an empty one gets no reply.
        reader.feed(buffer, static_cast<size_t>(got), [this](const FrameReader::Frame& frame) {
            if (frame.damaged) {
                mWireLog.line("pty frame with a wrong CRC");
                sendFramed({Bytes{0x81, kResultCrc}});
            } else if (!frame.payload.empty()) {
                answer(frame.payload);
            }
        });
    }
}

void PtyLink::answer(const Bytes& message)
{
    const Answer answer = mCore.handle(message);
    Bytes reply;
    if (answer.kind == Answer::Report) {
        reply = answer.report;
    } else if (answer.kind == Answer::Result) {
        reply = {0x81, answer.result};
    }
    // A reply left empty, as for an answer that is neither Report nor Result, is not sent at all.
    if (!reply.empty() && mLate.mustWait(answer.delayMs)) {
        mLate.send(0, answer.delayMs, std::move(reply));
    } else if (!reply.empty()) {
        sendFramed({reply});
    }
}

void PtyLink::sendFramed(const std::vector<Bytes>& messages)
{
    Bytes wire;
    for (const Bytes& m : messages) {
        // takeBadCrc is asked only when the profile uses a CRC, because a frame without one has
        // nothing to spoil.
        const Bytes frame = encodeFrame(m, mCore.profile().crc, mCore.profile().crc && mCore.takeBadCrc());
        wire.insert(wire.end(), frame.begin(), frame.end());
    }
    std::lock_guard<std::mutex> lock(mSendMutex);
    if (mMaster >= 0) {
        mWireLog.bytes(kLink, false, wire.data(), wire.size());
        writeAll(mMaster, wire.data(), wire.size());
    }
}

void PtyLink::sendReports(const std::vector<Bytes>& reports)
{
    sendFramed(reports);
}

}  // namespace harvox::padsim
