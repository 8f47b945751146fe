// The simulated USB backend: the client side of the pad simulator's
// Unix-socket protocol (README.md).
#include <unistd.h>

#include <mutex>
#include <sstream>

#include "paddriver/transport/usb/usb_device.h"
#include "paddriver/transport/usb/usb_sim_frame.h"
#include "platform/net/unix_endpoint.h"

namespace harvox::usb {

namespace {

// A control request gets its answer within this time, or the device counts
// as failing.
constexpr int kReplyTimeoutMs = 5000;

// For results other than a whole frame: a closed socket means the pad is gone, while a time-out or
// a malformed frame is an I/O error that the caller may retry.
int toStatus(SimReceive got)
{
    return got == SimReceive::closed ? kUsbGone : kUsbIoError;
}

// Opens a channel of the given kind (OPEN or INPUT) for the interface path:
// the connected socket, or -1 with the status.
int openChannel(const std::string& socketPath, uint8_t kind, const std::string& interfacePath, int& status)
{
    const int channel = platform::connectTo(socketPath);
    if (channel < 0) {
        status = kUsbNotFound;
        return -1;
    }
    uint8_t op = 0;
    std::string reply;
    // Starting from closed makes a failed send end as kUsbNotFound, the same as a missing answer.
    SimReceive got = SimReceive::closed;
    if (sendSimFrame(channel, kind, interfacePath.data(), interfacePath.size())) {
        got = receiveSimFrame(channel, op, reply, kReplyTimeoutMs);
    }
    // A usable answer carries the request's code with the reply bit and at least one byte, the
    // status. A whole frame that breaks this rule is malformed.
    if (got != SimReceive::frame || op != (kind | kSimReply) || reply.empty()) {
        status = got == SimReceive::frame ? kUsbMalformed : kUsbNotFound;
    } else {
        // The cast keeps the status from turning negative where char is signed: byte 0xFF reads as
        // 255, not -1.
        status = static_cast<uint8_t>(reply[0]);
    }
    if (status != kUsbOk) {
        close(channel);
        return -1;
    }
    return channel;
}

// Owns two sockets, one for requests with their replies and one for input reports. Because
// readInput() uses only the second and takes no lock, a reader waiting for input does not hold up
// a request from another thread.
class SimulatedDevice : public UsbDevice {
public:
    SimulatedDevice(int control, int input, bool bulk) : mControl(control), mInput(input), mBulk(bulk) {}
    ~SimulatedDevice() override
    {
        close(mControl);
        close(mInput);
    }

    bool hasBulk() const override { return mBulk; }

    int getFeature(uint8_t* report, size_t length) override
    {
        // The request has two bytes for the length, so 0xFFFF is the largest it can express.
        if (length == 0 || length > 0xFFFF) {
            return kUsbMalformed;
        }
        // The buffer is input as well as output: the caller sets its first byte before the call.
        // The length follows low byte first, so 300 goes out as 0x2C, 0x01.
        const uint8_t request[3] = {report[0], static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
        std::string reply;
        const int status = call(kSimGetFeature, request, sizeof request, reply);
        if (status != kUsbOk) {
            return status;
        }
        // Only an answer of exactly the requested length is copied; otherwise the caller's buffer
        // stays as it was.
        if (reply.size() != length) {
            return kUsbMalformed;
        }
        reply.copy(reinterpret_cast<char*>(report), length);
        return kUsbOk;
    }

    int setFeature(const uint8_t* report, size_t length) override
    {
        std::string reply;
        return call(kSimSetFeature, report, length, reply);
    }

    // Success with length 0 means that no report came in time. A closed socket, a malformed frame
    // or an unplug message sets mUnplugged, and from then on each call returns kUsbGone without
    // touching the socket.
    int readInput(uint8_t* report, size_t capacity, size_t& length, int timeoutMs) override
    {
        length = 0;
        if (mUnplugged) {
            return kUsbGone;
        }
        uint8_t op = 0;
        std::string payload;
        const SimReceive got = receiveSimFrame(mInput, op, payload, timeoutMs);
        if (got == SimReceive::timedOut) {
            return kUsbOk;
        }
        if (got != SimReceive::frame || op == kSimUnplugged) {
            mUnplugged = true;
            return kUsbGone;
        }
        // An unexpected message is an error for this call only; the next call reads on from the
        // following frame.
        if (op != kSimInputReport) {
            return kUsbMalformed;
        }
        // Copies at most capacity bytes, and length tells how many were stored.
        length = payload.copy(reinterpret_cast<char*>(report), capacity);
        return kUsbOk;
    }

    int writeOutput(const uint8_t* report, size_t length) override
    {
        std::string reply;
        return call(kSimOutput, report, length, reply);
    }

    int writeBulk(const uint8_t* data, size_t length) override
    {
        std::string reply;
        return call(kSimBulk, data, length, reply);
    }

    int resetPipe() override
    {
        std::string reply;
        return call(kSimResetPipe, nullptr, 0, reply);
    }

private:
    // One request and its reply; the reply's bytes after the status go to
    // data.
    int call(uint8_t op, const void* payload, size_t length, std::string& data)
    {
        // Held from the send to the end of the reply. Replies carry no request number, so two
        // interleaved requests could each read the other's answer.
        std::lock_guard<std::mutex> lock(mLock);
        if (!sendSimFrame(mControl, op, payload, length)) {
            return kUsbGone;
        }
        uint8_t replyOp = 0;
        const SimReceive got = receiveSimFrame(mControl, replyOp, data, kReplyTimeoutMs);
        if (got != SimReceive::frame) {
            return toStatus(got);
        }
        // The reply must name the operation just sent and hold at least the status byte, which is
        // read next.
        if (replyOp != (op | kSimReply) || data.empty()) {
            return kUsbMalformed;
        }
        const int status = static_cast<uint8_t>(data[0]);
        // What remains is the answer proper, so getFeature() can compare its size directly with
        // the requested length.
        data.erase(0, 1);
        return status;
    }

    std::mutex mLock;  // one request at a time on the control channel
    int mControl;
    int mInput;
    bool mBulk;
    bool mUnplugged = false;  // the reader's own flag
};

class SimulatedBackend : public UsbBackend {
public:
    explicit SimulatedBackend(const std::string& socketPath) : mSocketPath(socketPath) {}

    // Uses a connection of its own for each listing, apart from those of open devices. The result
    // is cleared first, so a failure leaves it empty and not with old pads.
    int list(std::vector<UsbInterface>& interfaces) override
    {
        interfaces.clear();
        const int channel = platform::connectTo(mSocketPath);
        if (channel < 0) {
            return kUsbNotFound;
        }
        uint8_t op = 0;
        std::string text;
        SimReceive got = SimReceive::closed;
        if (sendSimFrame(channel, kSimList, nullptr, 0)) {
            got = receiveSimFrame(channel, op, text, kReplyTimeoutMs);
        }
        close(channel);
        if (got != SimReceive::frame) {
            return toStatus(got);
        }
        // Unlike the other replies, this one has no status byte; the whole payload is text, one
        // pad per line.
        if (op != (kSimList | kSimReply)) {
            return kUsbMalformed;
        }
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            UsbInterface pad;
            // A line that does not parse is skipped, and the others still count.
            if (parseLine(line, pad)) {
                interfaces.push_back(pad);
            }
        }
        return kUsbOk;
    }

    // The control channel is opened before the input channel, and both must succeed. If the second
    // fails, the first is closed here, since no device exists yet to own it; after success the
    // device closes both.
    std::unique_ptr<UsbDevice> open(const UsbInterface& pad, int& status) override
    {
        const int control = openChannel(mSocketPath, kSimOpen, pad.interfacePath, status);
        if (control < 0) {
            return nullptr;
        }
        const int input = openChannel(mSocketPath, kSimInput, pad.interfacePath, status);
        if (input < 0) {
            close(control);
            return nullptr;
        }
        return std::make_unique<SimulatedDevice>(control, input, pad.bulk);
    }

private:
    // "<identifier>\t<vid>\t<pid>\t<interface path>\t<bulk 0|1>"
    static bool parseLine(const std::string& line, UsbInterface& pad)
    {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t')) {
            fields.push_back(cell);
        }
        // All five fields are required, with identifier and path not empty. The caller's pad is
        // filled in only after every check has passed.
        if (fields.size() != 5 || fields[0].empty() || fields[3].empty() ||
            (fields[4] != "0" && fields[4] != "1")) {
            return false;
        }
        unsigned long ids[2];
        for (int i = 0; i < 2; ++i) {
            char* end = nullptr;
            ids[i] = strtoul(fields[1 + i].c_str(), &end, 16);
            // Each id must be four characters long and parse to its end in base 16: "0a1B" gives
            // 0x0A1B, or 2587, while "a1b" and "12g4" reject the line.
            if (fields[1 + i].size() != 4 || *end != '\0') {
                return false;
            }
        }
        pad.identifier = fields[0];
        pad.vendorId = static_cast<uint16_t>(ids[0]);
        pad.productId = static_cast<uint16_t>(ids[1]);
        pad.interfacePath = fields[3];
        pad.bulk = fields[4] == "1";
        return true;
    }

    std::string mSocketPath;
};

}  // namespace

std::unique_ptr<UsbBackend> makeSimulatedBackend(const std::string& socketPath)
{
    return std::make_unique<SimulatedBackend>(socketPath);
}

}  // namespace harvox::usb
