/*
 * Serves the simulated USB pad over a Unix socket, with one thread for each connection. The accept
 * loop calls connected, whose thread runs serve; the first message decides whether the connection
 * ends after one reply, becomes a control channel in serveControl, or joins mInputs to receive
 * what sendReports pushes. Requests for the pad's state go through control to the shared PadCore.
 * Where both locks are needed, mInputWrite is taken before mMutex; any other order could deadlock.
 */
#include "padsim/usb_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/net/unix_endpoint.h"

namespace harvox::padsim {
namespace {

const char kLink[] = "usb";
// 16 MiB; readMessage refuses a longer message before it allocates room for it.
constexpr uint32_t kMaxMessage = 16u << 20;
constexpr size_t kInputReport = 64;
// A host that takes no byte of its input connection for this long counts as
// hung; one that reads at all, however slowly, is waited for.
constexpr auto kHostStalled = std::chrono::seconds(30);
// How often a blocked write tries again: the socket tells of room only once
// three quarters of its buffer are free, a slow reader frees it report by
// report.
constexpr int kRetryMs = 20;

// A reply carries its request's op with the top bit set, so 0x04 is answered as 0x84. The ops 0x90
// and 0x91 are sent without a request.
enum Op : uint8_t {
    kList = 0x01,
    kOpen = 0x02,
    kInput = 0x03,
    kGetFeature = 0x04,
    kSetFeature = 0x05,
    kOutput = 0x06,
    kBulk = 0x07,
    kResetPipe = 0x08,
    kPushReport = 0x90,
    kUnplugged = 0x91,
};

enum Status : uint8_t { kOk = 0, kGone = 1, kNotFound = 2, kIoError = 3, kMalformed = 4 };

// The length counts the op byte but not its own four bytes: a one-byte payload gives 02 00 00 00,
// the op, then the payload.
Bytes frame(uint8_t op, const Bytes& payload)
{
    const uint32_t n = static_cast<uint32_t>(payload.size() + 1);
    const uint8_t header[] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                              static_cast<uint8_t>(n >> 24), op};
    // Sized once: appending to the header's vector trips g++ 12's bounds
    // check at -O3 (-Warray-bounds, a false alarm).
    Bytes out(sizeof header + payload.size());
    std::copy(header, header + sizeof header, out.begin());
    std::copy(payload.begin(), payload.end(), out.begin() + sizeof header);
    return out;
}

// Reads one message: false when the peer closed or sent a bad length.
bool readMessage(int socket, Bytes& message)
{
    uint8_t header[4];
    if (!platform::receiveExactly(socket, header, 4, -1)) {
        return false;
    }
    const uint32_t n = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
    // A length of 0 is refused because callers read message[0] as the op without a further check.
    if (n < 1 || n > kMaxMessage) {
        return false;
    }
    message.resize(n);
    return platform::receiveExactly(socket, message.data(), n, -1);
}

// The message as the device object sent it for a feature request of id.
Bytes getMessage(uint8_t id)
{
    Bytes m(68, 0);
    if (id == 0x50) {
        m[0] = 0x50;
    } else if (id == 0x40) {
        m[0] = 0x80;
        m[1] = 0x40;
        m[2] = 0x04;
    } else {
        m = {0x80, id};
    }
    return m;
}

}  // namespace

UsbLink::UsbLink(PadCore& core, LogFile& wireLog) : mCore(core), mWireLog(wireLog)
{
    char serial[16];
    // Pads the uid with zeros to eight hex digits: 0x1A2B becomes SIM00001A2B.
    snprintf(serial, sizeof serial, "SIM%08X", core.profile().uid);
    mSerial = serial;
}

std::string UsbLink::identifier() const
{
    char text[64];
    snprintf(text, sizeof text, "USB\\VID_056A&PID_%04X\\", mCore.profile().productId);
    return text + mSerial;
}

std::string UsbLink::interfacePath() const { return "sim:" + mSerial + ":0"; }

bool UsbLink::start(const std::string& path, std::string& error)
{
    struct stat info{};
    // lstat does not follow a symbolic link, so a link counts as something other than a socket and
    // is left alone, as an ordinary file is.
    if (lstat(path.c_str(), &info) == 0 && (!S_ISSOCK(info.st_mode) || unlink(path.c_str()) != 0)) {
        error = "usb: " + path + " exists and is not a socket";
        return false;
    }
    const int listener = platform::listenAt(path, 16);
    if (listener >= 0) {
        // Claimed before the loop starts, so that stop releases the path even when the loop fails
        // to start.
        mPath.claim(path);
    }
    if (listener < 0 || !mLoop.start(listener, [this](int socket) { connected(socket); })) {
        error = "usb: " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

void UsbLink::stop()
{
    mLoop.stop();
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (int socket : mConnections) {
            // Wakes threads blocked in a read or write; each then leaves serve, which closes its
            // own socket.
            shutdown(socket, SHUT_RDWR);
        }
    }
    // Joined without mMutex, because serve takes it on its way out and would otherwise wait for
    // this thread forever. The list is cleared afterwards, so a second stop, such as the
    // destructor's, has nothing to join.
    for (Worker& worker : mWorkers) {
        worker.thread.join();
    }
    mWorkers.clear();
    mPath.release();
}

void UsbLink::connected(int socket)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mConnections.insert(socket);
    // Threads of connections that ended (LIST, closed channels) are joined here.
    mWorkers.remove_if([](Worker& worker) {
        if (!worker.done) {
            return false;
        }
        // The wait is short although mMutex is held: done is set only after serve has returned and
        // given up its locks.
        worker.thread.join();
        return true;
    });
    mWorkers.emplace_back();
    // The thread keeps this reference; std::list leaves it valid while other workers are added or
    // removed.
    Worker& worker = mWorkers.back();
    worker.thread = std::thread([this, socket, &worker] {
        serve(socket);
        worker.done = true;
    });
}

void UsbLink::serve(int socket)
{
    Bytes request;
    if (readMessage(socket, request)) {
        const uint8_t op = request[0];
        const std::string path(request.begin() + 1, request.end());
        if (op == kList) {
            std::string text;
            if (!mUnplugged) {
                char line[256];
                snprintf(line, sizeof line, "%s\t056a\t%04x\t%s\t%d\n", identifier().c_str(),
                         mCore.profile().productId, interfacePath().c_str(), mCore.profile().bulk ? 1 : 0);
                text = line;
            }
            // LIST is answered with text alone and no status byte; an unplugged pad gives an empty
            // payload.
            reply(socket, kList | 0x80, Bytes(text.begin(), text.end()));
        } else if (op == kOpen || op == kInput) {
            // Being unplugged outranks a wrong path, so the host is told the device is gone
            // whatever path it asks for.
            const uint8_t status = mUnplugged ? kGone : path != interfacePath() ? kNotFound : kOk;
            if (op == kInput && status == kOk) {
                // Registered before the reply, so that no report is missed.
                std::lock_guard<std::mutex> writing(mInputWrite);
                std::lock_guard<std::mutex> lock(mMutex);
                mInputs.insert(socket);
                const Bytes wire = frame(kInput | 0x80, Bytes{kOk});
                platform::sendExactly(socket, wire.data(), wire.size(), 5000);
            } else {
                reply(socket, static_cast<uint8_t>(op | 0x80), Bytes{status});
            }
            if (status == kOk && op == kOpen) {
                serveControl(socket);
            } else if (status == kOk) {
                // Input connections only wait for the host or the unplug to end them.
                Bytes ignored;
                // What the host sends here is discarded. A shutdown by stop, unplug or sendInput
                // makes the read fail and ends the loop.
                while (readMessage(socket, ignored)) {
                }
            }
        } else {
            reply(socket, static_cast<uint8_t>(op | 0x80), Bytes{kMalformed});
        }
    }
    std::lock_guard<std::mutex> writing(mInputWrite);
    std::lock_guard<std::mutex> lock(mMutex);
    // The socket leaves both sets before it is closed, under both locks. The system may reuse the
    // number at once, and a stale entry would then send reports to, or shut down, an unrelated
    // connection.
    mInputs.erase(socket);
    mConnections.erase(socket);
    close(socket);
}

void UsbLink::serveControl(int socket)
{
    Bytes request;
    while (readMessage(socket, request)) {
        const uint8_t op = request[0];
        if (mUnplugged) {
            reply(socket, static_cast<uint8_t>(op | 0x80), Bytes{kGone});
            return;
        }
        const Bytes answer = control(op, Bytes(request.begin() + 1, request.end()));
        if (!reply(socket, static_cast<uint8_t>(op | 0x80), answer)) {
            return;
        }
        // Asked after the reply, so the request that led to the unplug still gets its answer; the
        // next one on this channel gets kGone and ends it.
        if (mCore.takeUnplug()) {
            unplug();
        }
    }
}

Bytes UsbLink::control(uint8_t op, const Bytes& payload)
{
    // Ops outside 0x04 to 0x08 are turned away before takeStall is called, so they never reach the
    // pad's state.
    if (op < kGetFeature || op > kResetPipe) {
        return Bytes{kMalformed};
    }
    if (mCore.takeStall()) {
        return Bytes{kIoError};
    }
    switch (op) {
    case kGetFeature: {
        if (payload.size() != 3) {
            return Bytes{kMalformed};
        }
        // The payload is the id and a little-endian length: 03 40 00 asks for 64 bytes of report
        // 3.
        const size_t wanted = payload[1] | (payload[2] << 8);
        const Answer answer = mCore.handle(getMessage(payload[0]));
        if (answer.delayMs > 0) {
            // Sleeps on this connection's own thread, so other channels are not held up by the
            // delay.
            std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
        }
        if (answer.kind != Answer::Report) {
            return Bytes{kIoError};
        }
        Bytes out{kOk};
        out.insert(out.end(), answer.report.begin(), answer.report.end());
        // The host gets exactly the length it asked for after the status byte: a longer report is
        // cut, a shorter one filled with zeros. For 64 that makes 65 bytes.
        out.resize(wanted + 1, 0);
        return out;
    }
    case kSetFeature: {
        if (payload.empty()) {
            return Bytes{kMalformed};
        }
        const Answer answer = mCore.handle(payload);
        if (answer.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
        }
        return Bytes{answer.kind == Answer::Result && answer.result == kResultOk ? kOk : kIoError};
    }
    case kOutput:
        mWireLog.line("usb output report " + toHex(payload));
        return Bytes{payload.empty() ? kMalformed : kOk};
    case kBulk:
        // A profile without bulk answers kIoError and the core never sees the payload.
        return Bytes{mCore.profile().bulk && mCore.bulk(payload) ? kOk : kIoError};
    // Only kResetPipe gets here after the range check above; it has nothing to reset and succeeds.
    default:
        return Bytes{kOk};
    }
}

bool UsbLink::reply(int socket, uint8_t op, const Bytes& payload)
{
    const Bytes wire = frame(op, payload);
    mWireLog.bytes(kLink, false, wire.data(), wire.size());
    return platform::sendExactly(socket, wire.data(), wire.size(), 5000);
}

void UsbLink::sendReports(const std::vector<Bytes>& reports)
{
    Bytes wire;
    for (const Bytes& r : reports) {
        Bytes padded = r;
        // Pads but never shortens. A 64-byte report makes a frame of 4 + 1 + 64 = 69 bytes.
        padded.resize(std::max(padded.size(), kInputReport), 0);
        const Bytes f = frame(kPushReport, padded);
        wire.insert(wire.end(), f.begin(), f.end());
    }
    std::lock_guard<std::mutex> writing(mInputWrite);
    std::set<int> inputs;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mUnplugged) {
            return;
        }
        // Copied so that mMutex is free during the slow writes. The descriptors stay open
        // meanwhile, since serve needs mInputWrite to close them.
        inputs = mInputs;
    }
    if (inputs.empty()) {
        return;
    }
    mWireLog.bytes(kLink, false, wire.data(), wire.size());
    for (int socket : inputs) {
        sendInput(socket, wire);
    }
}

void UsbLink::sendInput(int socket, const Bytes& wire)
{
    size_t sent = 0;
    auto lastTaken = std::chrono::steady_clock::now();
    while (sent < wire.size()) {
        // MSG_DONTWAIT returns at once when the buffer is full, which lets the loop measure the
        // stall; MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
        const ssize_t moved = send(socket, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (moved > 0) {
            sent += static_cast<size_t>(moved);
            lastTaken = std::chrono::steady_clock::now();
            continue;
        }
        if (moved < 0 && errno != EAGAIN && errno != EINTR) {
            return;  // the host closed, or the link stopped
        }
        if (std::chrono::steady_clock::now() - lastTaken >= kHostStalled) {
            mWireLog.line("usb input ended: the host took nothing for " + std::to_string(kHostStalled.count()) + " s");
            // Only shut down here; the connection's own thread wakes from its read and closes the
            // descriptor.
            shutdown(socket, SHUT_RDWR);
            return;
        }
        pollfd room = {socket, POLLOUT, 0};
        // The result is not needed: ready or not, the loop tries send again.
        poll(&room, 1, kRetryMs);
    }
}

void UsbLink::unplug()
{
    std::lock_guard<std::mutex> writing(mInputWrite);
    std::lock_guard<std::mutex> lock(mMutex);
    // Set under the locks that sendReports takes before its check, so no report can follow the
    // unplug notice on a connection.
    mUnplugged = true;
    const Bytes gone = frame(kUnplugged, Bytes());
    for (int socket : mInputs) {
        platform::sendExactly(socket, gone.data(), gone.size(), 1000);
        shutdown(socket, SHUT_RDWR);
    }
    // mConnections keeps the sockets, as their threads have yet to close them.
    mInputs.clear();
    mWireLog.line("usb unplugged");
}

void UsbLink::plug()
{
    // Ended input connections do not come back; the host has to open new ones.
    mUnplugged = false;
    mWireLog.line("usb plugged in");
}

}  // namespace harvox::padsim
