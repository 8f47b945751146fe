// The driver library finds the pad at the client of the remote session:
// MWTUStartSession with "USBPad = 16" reaches it as "VirtualChannel"
// through the server end, the channel socket, the host harness, the
// plug-in's test module and the pad simulator.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "paddriver/support/testing/patient_reply.h"
#include "paddriver/abi/wintab_abi.h"
#include "vcclient/loop/testing/plugin_loop.h"

namespace zerr::testing {
namespace {

class DriverSession : public PluginLoop {
protected:
    void SetUp() override
    {
        PluginLoop::SetUp();
        mLibrary = dlopen(TOLVANE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(mLibrary, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (mLibrary != nullptr) {
            dlclose(mLibrary);
        }
        PluginLoop::TearDown();
    }
    template <typename Function> Function entry(const char* name)
    {
        return reinterpret_cast<Function>(dlsym(mLibrary, name));
    }

    void* mLibrary = nullptr;
};

TEST_F(DriverSession, StartSessionFindsThePadAsVirtualChannel)
{
    const auto start = entry<HX_SESSION (*)(const char*)>("MWTUStartSession");
    const auto specifier = entry<int32_t (*)(HX_SESSION, char*, int32_t)>("MWTUGetDeviceSpecifier");
    const auto lcdSize = entry<int32_t (*)(HX_SESSION, int32_t*, int32_t*)>("MWTUGetLcdSize");
    const auto release = entry<int32_t (*)(HX_SESSION)>("MWTUReleaseA");
    ASSERT_TRUE(start && specifier && lcdSize && release);

    const std::string settings =
        "[WTAVRINE]\nCheckRegistryPad = 0\nUSBPad = 16\n" + harvox::testing::patientReplyLine();
    HX_SESSION session = start(settings.c_str());
    ASSERT_NE(session, nullptr);
    char text[512] = {};
    specifier(session, text, sizeof text);
    EXPECT_NE(std::string(text).find("VirtualChannel"), std::string::npos) << text;
    int32_t width = 0, height = 0;
    lcdSize(session, &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 480);
    release(session);
    // The plug-in opened the pad for it and answered the status with ready.
    const std::vector<ChannelHost::Bytes> written = mHost->written();
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[0], (ChannelHost::Bytes{0x00, 0x01, 0x01}));
    EXPECT_EQ(written[1].back(), 0x01);
}

}  // namespace
}  // namespace zerr::testing
