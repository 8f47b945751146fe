#pragma once
// The client side of the loop: the pad simulator on its USB socket (an
// STU-540 with a display dump and a log), the host harness with the
// plug-in's test module listening on this session's channel socket, and
// the plug-in's trace at level 5 (shown when a test fails). Settings point
// at a folder of the test's own. With mXrdp set before SetUp the process
// plays a program in xrdp session ":10" (XRDP_SESSION, XRDP_SOCKET_PATH,
// DISPLAY; no configured client name), and the host sits behind a fake
// channel server of that session.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "platform/registry/registry_store.h"
#include "platform/sessions/remote_session.h"
#include "platform/testing/temporary_folder.h"
#include "vcclient/loop/testing/loop_support.h"
#include "vcclient/testing/channel_host.h"

namespace zerr::testing {

class PluginLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        mPad = startLoopPad(mFolder, "loop");
        ASSERT_NE(mPad, nullptr);
        if (mXrdp) {
            unsetenv("HARVOX_CLIENT_NAME");
            std::filesystem::create_directories(mFolder / "xrdp");
            setenv("XRDP_SESSION", "1", 1);
            setenv("XRDP_SOCKET_PATH", (mFolder / "xrdp").c_str(), 1);
            setenv("DISPLAY", ":10", 1);
            mChansrv = std::make_unique<harvox::testing::FakeChansrv>(mFolder / "xrdp", 10,
                                                                      std::set<std::string>{"KVRvc1"});
        }
        std::string error;
        uint32_t session = 0;
        ASSERT_TRUE(harvox::platform::remoteSessionId(&session, &error)) << error;
        // The plug-in traces everything, shown when a test fails.
        HxRegKey key = nullptr;
        const uint32_t level = 5;
        ASSERT_EQ(hx_reg_create_key(hx_reg_root(HX_REG_CURRENT_USER),
                                    "Software\\Microsoft\\Terminal Server Client\\Default\\AddIns\\ZERR",
                                    HX_REG_ACCESS_ALL, &key, nullptr),
                  0);
        hx_reg_set_value(key, "TraceLevel", HX_REG_DWORD, &level, sizeof level);
        hx_reg_close_key(key);
        mHost = mXrdp ? std::make_unique<ChannelHost>(ZERR64_PADSIM_MODULE, *mChansrv, mKind)
                      : std::make_unique<ChannelHost>(ZERR64_PADSIM_MODULE, session, nullptr, mKind);
        ASSERT_EQ(mHost->entry(), 1);
        mHost->connect();
    }
    void TearDown() override
    {
        mHost.reset();
        mChansrv.reset();
        mPad.reset();
        for (const char* name : {"XRDP_SESSION", "XRDP_SOCKET_PATH", "DISPLAY"}) {
            unsetenv(name);
        }
        if (HasFailure()) {
            std::ifstream trace(mFolder / "zerr.txt");
            std::cerr << trace.rdbuf();
        }
    }

    // The kind of Remote Desktop client and its carrier; a test sets them
    // before SetUp.
    ChannelHost::Kind mKind = ChannelHost::Kind::freerdp;
    bool mXrdp = false;
    harvox::testing::TemporaryFolder mFolder{"zerr64-loop"};
    std::unique_ptr<PadsimProcess> mPad;
    std::unique_ptr<harvox::testing::FakeChansrv> mChansrv;
    std::unique_ptr<ChannelHost> mHost;
};

}  // namespace zerr::testing
