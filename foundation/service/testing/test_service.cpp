// A small service for the tests of WindowsService: it logs the
// configuration it was started with, then runs until it is asked to stop.
// The configuration "return" makes run end at once, "throw" makes it throw.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>

#include "foundation/service/windows_service.h"

namespace {

using de::quorvel::nubex::WindowsService;

class TestService : public WindowsService {
public:
    TestService() : WindowsService("Harvox Test Service"), mStop(false) {}

    void reportResult(const Result& result) override
    {
        if (isService()) {
            logEvent(result.getEventKind(), 0, 0, 1, result.toString().c_str());
        } else {
            std::fprintf(stderr, "%s\n", result.toString().c_str());
        }
    }

    void run(const char* configuration) override
    {
        const std::string text = configuration;
        logEvent(kEventInformation, 0, 0, 1, ("configuration: " + text).c_str());
        if (text == "throw") {
            throw std::runtime_error("test");
        }
        std::unique_lock<std::mutex> hold(mLock);
        mWake.wait(hold, [this, &text] { return mStop || text == "return"; });
    }

    void requestStop() override
    {
        std::lock_guard<std::mutex> hold(mLock);
        mStop = true;
        mWake.notify_all();
    }

private:
    std::mutex mLock;
    std::condition_variable mWake;
    bool mStop;
};

}  // namespace

int main(int argc, char** argv)
{
    TestService service;
    const int result = service.main(argc, argv);
    if (result == 1) {
        std::fprintf(stderr, "usage: harvox_test_service -install [CONFIGURATION] | -uninstall | -start | -stop\n");
    }
    return result;
}
