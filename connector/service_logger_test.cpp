/*
 * Checks which texts ServiceLogger drops, by comparison of the whole text, and that without the
 * event log the rest reach standard error, one line each.
 */
#include <gtest/gtest.h>

#include "connector/service_logger.h"

namespace {

TEST(ServiceLogger, DropsOnlyTheRoutineNetworkMessages)
{
    // The false rows come close to the routine texts: a prefix match would take error 1040 for
    // 104. The closed connection is no routine text either, as log() treats it separately.
    const struct {
        const char* text;
        bool routine;
    } cases[] = {
        {"de::quorvel::nubex::TCPConnection::Impl::sendAllOctets: send(): error 104", true},
        {"de::quorvel::nubex::TCPConnection::Impl::sendAllOctets: send(): error 32", true},
        {"de::quorvel::nubex::TCPConnection::Impl::recvSomeOctets: recv(): error 104", true},
        {"de::quorvel::nubex::TCPServer::Impl::waitForConnection: stop", true},
        {"de::quorvel::nubex::TCPConnection::Impl::recvSomeOctets: connection closed", false},
        {"de::quorvel::nubex::TCPConnection::Impl::recvAllOctets: connection closed", false},
        {"de::quorvel::nubex::TCPConnection::Impl::recvSomeOctets: recv(): error 1040", false},
        {"de::quorvel::nubex::TCPConnection::Impl::recvSomeOctets: recv(): error 9", false},
        {"de::quorvel::nubex::TCPConnection::Impl::sendSomeOctets: send(): error 104 ", false},
        {"cannot start TCP server", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.routine, ServiceLogger::isRoutine(c.text)) << c.text;
}

TEST(ServiceLogger, WritesLinesToStandardErrorOutsideTheEventLog)
{
    ServiceLogger logger(nullptr);
    logger.setEventLog(false);
    testing::internal::CaptureStderr();
    logger.log("first");
    logger.log("de::quorvel::nubex::TCPServer::Impl::waitForConnection: stop");
    // Goes through the formatting path; the stop text logged before it must leave no line in the
    // captured output.
    logMessage(&logger, "%s %d", "second", 2);
    EXPECT_EQ("first\nsecond 2\n", testing::internal::GetCapturedStderr());
}

}  // namespace
