/*
 * Checks the service database, failed starts and the dispatcher calls made outside a service.
 * SetUp gives each test its own registry and run folder below a temporary folder, so the tests
 * share no services and leave the machine's alone. No dispatcher ever serves here: the programs
 * started either quit at once or do not exist.
 */
#include "platform/services/service_control.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/base/error_numbers.h"
#include "platform/services/service_dispatcher.h"
#include "platform/testing/temporary_folder.h"

namespace harvox::platform {
namespace {

class ServiceControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HARVOX_REGISTRY_DIR", (mFolder + "/registry").c_str(), 1);
        setenv("HARVOX_RUN_DIR", (mFolder + "/run").c_str(), 1);
        // Left over from the surrounding environment, these would make the test look like a
        // started service.
        unsetenv("HARVOX_SERVICE_NAME");
        unsetenv("HARVOX_SERVICE_READY_FD");
    }

    // Must stay declared before mFolder, which is initialised from it.
    harvox::testing::TemporaryFolder mTemporary{"service_control_test"};
    const std::string mFolder = mTemporary.path();
};

TEST_F(ServiceControlTest, TheDatabaseKnowsItsServices)
{
    EXPECT_EQ(openServiceManager(), 0u);
    EXPECT_EQ(openService("Svc"), static_cast<unsigned long>(HX_ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_EQ(createService("Svc", "Display", kServiceOwnProcess, kServiceAutoStart, "/bin/true"), 0u);
    // Service names ignore case, so "sVC" finds "Svc" and "SVC" cannot be created beside it.
    EXPECT_EQ(openService("sVC"), 0u);
    EXPECT_EQ(createService("SVC", "Display", kServiceOwnProcess, kServiceAutoStart, "/bin/true"),
              static_cast<unsigned long>(HX_ERROR_SERVICE_EXISTS));
    for (const char* name : {"a\\b", "a/b", ""}) {
        EXPECT_EQ(createService(name, "d", kServiceOwnProcess, kServiceAutoStart, "/bin/true"),
                  static_cast<unsigned long>(HX_ERROR_INVALID_NAME));
    }
    ServiceStatus status;
    // The service exists but nothing has made its socket, so the connect fails and the answer is
    // "not active", not "does not exist".
    EXPECT_EQ(controlService("Svc", kControlStop, &status), static_cast<unsigned long>(HX_ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_FALSE(serviceRunning("Svc"));
    EXPECT_EQ(deleteService("Svc"), 0u);
    EXPECT_EQ(deleteService("Svc"), static_cast<unsigned long>(HX_ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_EQ(startService("Svc"), static_cast<unsigned long>(HX_ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(ServiceControlTest, StartReportsProgramsThatNeverServe)
{
    ASSERT_EQ(createService("Quits", "d", kServiceOwnProcess, kServiceDemandStart, "/bin/true"), 0u);
    // /bin/true ends without a word on the channel, whose closing ends the wait well before the
    // 30000 ms are over.
    EXPECT_EQ(startService("Quits"), static_cast<unsigned long>(HX_ERROR_SERVICE_REQUEST_TIMEOUT));
    ASSERT_EQ(createService("Missing", "d", kServiceOwnProcess, kServiceDemandStart, "/nonexistent/program"), 0u);
    // Here execve fails in the daemon, which sends its error back in place of the ready answer.
    EXPECT_EQ(startService("Missing"), static_cast<unsigned long>(HX_ERROR_FILE_NOT_FOUND));
}

TEST_F(ServiceControlTest, DispatcherNeedsTheServiceManager)
{
    EXPECT_FALSE(startedByServiceManager());
    setenv("HARVOX_SERVICE_NAME", "Svc", 1);
    setenv("HARVOX_SERVICE_READY_FD", "0", 1);  // not a socket
    EXPECT_FALSE(startedByServiceManager());
    EXPECT_EQ(runServiceDispatcher("Svc", [](int, char**) {}),
              static_cast<unsigned long>(HX_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
    // Without a connection to the manager, the handler and the status are refused with the same
    // error as the dispatcher.
    EXPECT_EQ(registerServiceControlHandler([](uint32_t) {}),
              static_cast<unsigned long>(HX_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
    const ServiceStatus status = {kServiceOwnProcess, kServiceRunning, kAcceptStop, 0, 0, 0, 0};
    EXPECT_EQ(setServiceStatus(status), static_cast<unsigned long>(HX_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
}

TEST_F(ServiceControlTest, ProgramFileIsThisTest)
{
    const std::string file = programFile();
    // Tied to the name of the test program: renaming that means changing it here.
    EXPECT_NE(file.find("platform_services_test"), std::string::npos) << file;
}

}  // namespace
}  // namespace harvox::platform
