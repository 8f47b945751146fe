#include <gtest/gtest.h>

#include "connector/hosting/service_logger.h"

namespace {

TEST(ServiceLogger, DropsTheRoutineNetworkMessagesAndKeepsNormalClosesForDebugging)
{
    enum Outcome { kDropped, kDebug, kLogged };
    const struct {
        const char* text;
        Outcome outcome;
    } cases[] = {
        {"de::quorvel::nubex::TCPConnection::Impl::sendAllOctets: send(): error 104", kDropped},
        {"de::quorvel::nubex::TCPConnection::Impl::sendAllOctets: send(): error 32", kDropped},
        // The same in one of the parts of an answer larger than the output
        // buffer.
        {"de::quorvel::nubex::TCPConnection::Impl::sendSomeOctets: send(): error 104", kDropped},
        {"de::quorvel::nubex::TCPConnection::Impl::sendSomeOctets: send(): error 32", kDropped},
        {"de::quorvel::nubex::TCPConnection::Impl::recvSomeOctets: recv(): error 104", kDropped},
        {"de::quorvel::nubex::TCPServer::Impl::waitForConnection: stop", kDropped},
        // A client that reset its connection before it was taken up.
        {"de::quorvel::nubex::TCPConnection::Impl::getAddress: getpeername(): error 107", kDropped},
        {"de::quorvel::nubex::TCPConnection::Impl::getAddress: getsockname(): error 107", kLogged},
        // A page that closed between requests.
        {"de::quorvel::nubex::TCPConnection::Impl::recvSomeOctets: connection closed", kDebug},
        // One that the stopping front end, or the idle limit, cut while it
        // waited for its next request.
        {"de::quorvel::nubex::TCPConnection::Impl::recvSomeOctets: stop", kDebug},
        {"de::quorvel::nubex::TCPConnection::Impl::waitForEvents: stop", kDebug},
        // A worker's pipe client (the service, or a page's tool) that closed
        // between requests: the pipe's end of the data.
        {"WindowsHandleConnection::recvSomeOctets: ReadFile(): error 109", kDebug},
        {"WindowsHandleConnection::sendSomeOctets: WriteFile(): error 109", kLogged},
        // One that closed in the middle of a body.
        {"de::quorvel::nubex::TCPConnection::Impl::recvAllOctets: connection closed", kLogged},
        {"de::quorvel::nubex::TCPConnection::Impl::recvSomeOctets: recv(): error 1040", kLogged},
        {"de::quorvel::nubex::TCPConnection::Impl::recvSomeOctets: recv(): error 9", kLogged},
        {"de::quorvel::nubex::TCPConnection::Impl::sendSomeOctets: send(): error 104 ", kLogged},
        {"cannot start TCP server", kLogged},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.outcome == kDropped, ServiceLogger::isRoutine(c.text)) << c.text;
        EXPECT_EQ(c.outcome == kDebug, ServiceLogger::isNormalClose(c.text)) << c.text;
    }
}

TEST(ServiceLogger, WritesLinesToStandardErrorOutsideTheEventLog)
{
    ServiceLogger logger(nullptr);
    logger.setEventLog(false);
    testing::internal::CaptureStderr();
    logger.log("first");
    logger.log("de::quorvel::nubex::TCPServer::Impl::waitForConnection: stop");
    logger.log("de::quorvel::nubex::TCPConnection::Impl::recvSomeOctets: connection closed");
    logMessage(&logger, "%s %d", "second", 2);
    logger.warn("third");
    EXPECT_EQ("first\nsecond 2\nthird\n", testing::internal::GetCapturedStderr());
}

}  // namespace
