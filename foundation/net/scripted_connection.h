#pragma once
// An in-memory Connection that plays a script, for tests of the code above
// connections: each receive takes the next scripted step (a result code and
// the bytes delivered with it), each send the next scripted send step (a
// result and how many bytes it takes). Sent bytes are recorded.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "foundation/net/connection.h"

namespace de::quorvel::nubex::testing {

class ScriptedConnection : public Connection {
public:
    struct Step {
        int result;
        std::string data;  // receive: bytes delivered with the result
    };
    struct SendStep {
        int result;
        size_t accepted;  // bytes taken by this send
    };

    // Incoming data in steps of the given size, all with result 0.
    void addIncoming(const std::string& data, size_t stepSize = 4096)
    {
        for (size_t i = 0; i < data.size(); i += stepSize) {
            receives.push_back(Step{kIoSuccess, data.substr(i, stepSize)});
        }
    }
    void addReceive(int result, const std::string& data = std::string()) { receives.push_back(Step{result, data}); }
    void addSend(int result, size_t accepted) { sends.push_back(SendStep{result, accepted}); }

    int recvSomeOctets(void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override
    {
        lengthDone = 0;
        ++receiveCalls;
        timeouts.push_back(timeoutMs);
        if (length == 0) {
            return kIoSuccess;
        }
        if (stopped) {
            return kIoStopped;
        }
        if (receives.empty()) {
            return whenExhausted;
        }
        Step& step = receives.front();
        lengthDone = std::min(length, step.data.size());
        std::memcpy(buffer, step.data.data(), lengthDone);
        step.data.erase(0, lengthDone);
        const int result = step.result;
        if (step.data.empty()) {
            receives.pop_front();
        }
        return result;
    }

    int recvAllOctets(void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override
    {
        return loopAll(static_cast<unsigned char*>(buffer), length, lengthDone, [&](unsigned char* rest, size_t n, size_t& done) {
            return recvSomeOctets(rest, n, done, timeoutMs);
        });
    }

    int sendSomeOctets(const void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override
    {
        lengthDone = 0;
        ++sendCalls;
        timeouts.push_back(timeoutMs);
        if (length == 0) {
            return kIoSuccess;
        }
        if (stopped) {
            return kIoStopped;
        }
        SendStep step{kIoSuccess, length};
        if (!sends.empty()) {
            step = sends.front();
            sends.pop_front();
        }
        lengthDone = std::min(length, step.accepted);
        sent.append(static_cast<const char*>(buffer), lengthDone);
        return step.result;
    }

    int sendAllOctets(const void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override
    {
        return loopAll(static_cast<const unsigned char*>(buffer), length, lengthDone,
                       [&](const unsigned char* rest, size_t n, size_t& done) {
                           return sendSomeOctets(rest, n, done, timeoutMs);
                       });
    }

    int close() override
    {
        ++closeCalls;
        return kIoSuccess;
    }

    void stop() override { stopped = true; }

    // The All variants: the Some variant until everything moved or it fails.
    template <class Octet, class Some>
    static int loopAll(Octet* buffer, size_t length, size_t& lengthDone, Some some)
    {
        lengthDone = 0;
        while (lengthDone < length) {
            size_t done = 0;
            const int result = some(buffer + lengthDone, length - lengthDone, done);
            lengthDone += done;
            if (result != kIoSuccess) {
                return result;
            }
        }
        return kIoSuccess;
    }

    std::deque<Step> receives;
    std::deque<SendStep> sends;
    int whenExhausted = kIoPeerClosed;  // what a receive gives past the script
    std::string sent;
    std::vector<int32_t> timeouts;
    int receiveCalls = 0;
    int sendCalls = 0;
    int closeCalls = 0;
    bool stopped = false;
};

}  // namespace de::quorvel::nubex::testing
