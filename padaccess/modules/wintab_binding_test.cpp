/*
 * Tests how a Wintab module is found, bound, shared and unloaded, using simulated libraries in
 * place of real drivers. createWintabInterface fills a WintabAccess, either from the shared folder
 * named in the registry or from HARVOX_MODULE_DIR; releasing it ends the session and lowers the
 * module's use count. The checks read the log, the call log written by the libraries, and whether
 * a library is still loaded. Counts belong to the process and go by name, so a test has to give up
 * its bindings before the next one uses the same module name.
 */
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "padaccess/modules/module_counts.h"
#include "padaccess/testing/pad_test_support.h"
#include "padaccess/modules/wintab_enum.h"
#include "padaccess/modules/wintab_interface.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/registry_text.h"
#include "platform/testing/temporary_folder.h"
#include "utility/testing/log_capture.h"

namespace {

using namespace harvox::padaccess;
using namespace pad_test;

// A registry of its own whose "CommonFilesDir" names a folder holding
// QUORVEL/Shared/libTolvane.so, and a call log.
class WintabBinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HARVOX_REGISTRY_DIR", (mFolder / "registry").c_str(), 1);
        setenv("HARVOX_SIMPAD_LOG", (mFolder / "calls.log").c_str(), 1);
        // An inherited value would let the search find a module where a test expects only the
        // shared folder to be used.
        unsetenv("HARVOX_MODULE_DIR");
        mkdir((mFolder / "common").c_str(), 0755);
        mkdir((mFolder / "common/QUORVEL").c_str(), 0755);
        mkdir((mFolder / "common/QUORVEL/Shared").c_str(), 0755);
    }
    void TearDown() override
    {
        unsetenv("HARVOX_SIMPAD_LOG");
        unsetenv("HARVOX_MODULE_DIR");
    }

    void setCommonFiles(const char* value, const std::string& folder)
    {
        HxRegKey key = nullptr;
        ASSERT_EQ(hx_reg_create_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                                    HX_REG_ACCESS_ALL, &key, nullptr),
                  0);
        std::string bytes;
        // The registry keeps strings in an encoding of its own, so the folder is converted first
        // and the size is that of the converted bytes.
        harvox::platform::encodeRegistryString(folder, &bytes);
        ASSERT_EQ(hx_reg_set_value(key, value, HX_REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
        hx_reg_close_key(key);
    }

    void shareTolvane(const std::string& flavour)
    {
        const std::string link = mFolder / "common/QUORVEL/Shared/libTolvane.so";
        // symlink fails when the name exists already, so an old link is removed first.
        unlink(link.c_str());
        ASSERT_EQ(symlink((simpadFolder(flavour) + "/libTolvane.so").c_str(), link.c_str()), 0);
        setCommonFiles("CommonFilesDir", mFolder / "common");
    }

    std::string calls() const { return readAll(mFolder / "calls.log"); }

    harvox::testing::TemporaryFolder mFolder{"wintab_binding"};
};

TEST_F(WintabBinding, SessionModuleFoundBelowCommonFiles)
{
    shareTolvane("tolvane");
    utility_test::LogCapture log;
    WintabAccess access;
    ASSERT_EQ(createWintabInterface(&access, nullptr, "Tolvane", "[WTAVRINE]\nPadPorts = 3\n"), 0);
    // Tolvane has to be bound through the extended interface, not the standard one.
    EXPECT_NE(dynamic_cast<WintabExtended*>(access.get()), nullptr);
    EXPECT_NE(log.text().find("loaded driver " + (mFolder / "common/QUORVEL/Shared/Tolvane") + "\n"),
              std::string::npos);
    // The session starts with the configuration text; the names Tolvane
    // lacks are looked up silently.
    EXPECT_NE(calls().find("tolvane MWTUStartSession [WTAVRINE]\nPadPorts = 3\n"), std::string::npos);
    for (const char* silent : {"MWTUSetBackground not", "StartSession2", "VirtualButton"}) {
        EXPECT_EQ(log.text().find(silent), std::string::npos) << silent;
    }
    EXPECT_TRUE(access.has(eWTUConnect));
    EXPECT_FALSE(access.has(eWTUSetBackground));
    EXPECT_EQ(access.get()->WTUSetBackground(1, nullptr, 0, 0, 0, 0), 0);  // missing: 0, no call
    std::string specifier;
    EXPECT_EQ(access.WTUGetDeviceSpecifier(&specifier), 0);
    EXPECT_EQ(specifier, "7");
    char name[64] = {};
    // The result counts the terminating zero: "SIMPAD STU" has 10 characters, which makes 11.
    EXPECT_EQ(access.get()->WTInfoA(HX_WTI_DEVICES, HX_DVC_NAME, name), 11);
    EXPECT_STREQ(name, "SIMPAD STU");
}

// Two bindings to one module share a use count. The first release takes it from 2 to 1 and must
// leave the library loaded, as the second session still runs in it; the second takes it to 0 and
// unloads.
TEST_F(WintabBinding, TwoBindingsUnloadOnce)
{
    shareTolvane("tolvane");
    const std::string path = simpadFolder("tolvane") + "/libTolvane.so";
    WintabAccess first, second;
    ASSERT_EQ(createWintabInterface(&first, nullptr, "Tolvane", "one"), 0);
    ASSERT_EQ(createWintabInterface(&second, nullptr, "Tolvane", "two"), 0);
    // Capturing starts after both bindings exist, so the log holds only the releases.
    utility_test::LogCapture log;
    first.release();
    EXPECT_NE(log.text().find("WintabExtended::freeModul(Tolvane): Modulecount 1\n"), std::string::npos);
    EXPECT_TRUE(isLoadedNow(path));
    second.release();
    EXPECT_NE(log.text().find("WintabExtended::freeModul(Tolvane): Modulecount 0\n"), std::string::npos);
    EXPECT_NE(log.text().find("WintabExtended::freeModul(Tolvane): unloading driver()\n"), std::string::npos);
    EXPECT_FALSE(isLoadedNow(path));
    // Each release ended its own session; the last also released the module.
    const std::string all = calls();
    // The order matters: both sessions are released before the call with null that releases the
    // module itself.
    const size_t firstSession = all.find("MWTUReleaseA session");
    ASSERT_NE(firstSession, std::string::npos);
    const size_t secondSession = all.find("MWTUReleaseA session", firstSession + 1);
    ASSERT_NE(secondSession, std::string::npos);
    EXPECT_NE(all.find("MWTUReleaseA null", secondSession), std::string::npos);
    first.reset();
    second.reset();
}

// Runs one binding per kind of library. Each block ends its WintabAccess before the next folder is
// set, because several flavours share the name Tolvane and must not meet in one process. A library
// with too few functions or none at all gives -29, a null session -28, and an exception or an
// empty name -8.
TEST_F(WintabBinding, BindingMatrix)
{
    setenv("HARVOX_MODULE_DIR", simpadFolder("wintab32").c_str(), 1);
    {
        utility_test::LogCapture log;
        WintabAccess access;
        ASSERT_EQ(createWintabInterface(&access, nullptr, "Wintab32", ""), 0);
        EXPECT_NE(dynamic_cast<WintabStandard*>(access.get()), nullptr);
        EXPECT_EQ(log.text().find("WintabExtended"), std::string::npos);  // no extended attempt logged
        std::string specifier = "kept";
        // A standard module has no device specifier; the call gives -5 and leaves the caller's
        // string as it was.
        EXPECT_EQ(access.WTUGetDeviceSpecifier(&specifier), -5);
        EXPECT_EQ(specifier, "kept");
    }
    setenv("HARVOX_MODULE_DIR", simpadFolder("connectonly").c_str(), 1);
    {
        utility_test::LogCapture log;
        WintabAccess access;
        EXPECT_EQ(createWintabInterface(&access, nullptr, "ConnectOnly", ""), -29);
        EXPECT_EQ(access.get(), nullptr);
        EXPECT_NE(log.text().find("cannot use Pad\n"), std::string::npos);
        // A failed binding has to unload the library it opened.
        EXPECT_FALSE(isLoadedNow(simpadFolder("connectonly") + "/libConnectOnly.so"));
    }
    setenv("HARVOX_MODULE_DIR", simpadFolder("nullsession").c_str(), 1);
    {
        utility_test::LogCapture log;
        WintabAccess access;
        EXPECT_EQ(createWintabInterface(&access, nullptr, "Tolvane", ""), -28);
        EXPECT_NE(log.text().find("cannot initialize session, m_pSession = NULL\n"), std::string::npos);
        EXPECT_FALSE(access.isLoaded());
    }
    setenv("HARVOX_MODULE_DIR", simpadFolder("throwing").c_str(), 1);
    {
        WintabAccess access;
        EXPECT_EQ(createWintabInterface(&access, nullptr, "Tolvane", ""), -8);
        EXPECT_FALSE(isLoadedNow(simpadFolder("throwing") + "/libTolvane.so"));
    }
    {
        WintabAccess access;
        EXPECT_EQ(createWintabInterface(&access, nullptr, "", ""), -8);
        // The same access object is used again after a failure, so a failed attempt must leave it
        // empty.
        EXPECT_EQ(createWintabInterface(&access, nullptr, "NoSuchModule", ""), -29);
        EXPECT_EQ(access.get(), nullptr);
        std::string text;
        // Without a module the calls answer -28 instead of reaching for a function, and has() is
        // false.
        EXPECT_EQ(access.WTUGetDeviceSpecifier(&text), -28);
        EXPECT_EQ(access.WTUClearVirtualButton(), -28);
        EXPECT_FALSE(access.has(eWTInfoA));
    }
}

TEST_F(WintabBinding, CommonFilesWithoutTheModuleFallsBackToTheSearch)
{
    // The folder exists, but no link to the library was put into it. The miss is logged with its
    // full path, and the search then finds the module by its bare name.
    setCommonFiles("CommonFilesDir", mFolder / "common");
    setenv("HARVOX_MODULE_DIR", simpadFolder("tolvane").c_str(), 1);
    utility_test::LogCapture log;
    WintabAccess access;
    ASSERT_EQ(createWintabInterface(&access, nullptr, "Tolvane", ""), 0);
    EXPECT_NE(log.text().find("cannot find driver Tolvane in path " + (mFolder / "common/QUORVEL/Shared/Tolvane")),
              std::string::npos);
    EXPECT_NE(log.text().find("loaded driver Tolvane\n"), std::string::npos);
}

// The names here are used by no other test, since counts last as long as the process. "Counted"
// goes 2, 1, 0 and then stays at 0. The lower-case name was never counted and returns 1, which
// keeps a caller from unloading on it.
TEST(ModulCounts, CountsByExactName)
{
    utility_test::LogCapture log;
    EXPECT_EQ(DecrementModulCount("never counted"), 1);
    IncrementModulCount("Counted");
    IncrementModulCount("Counted");
    EXPECT_EQ(DecrementModulCount("counted"), 1);  // another name
    EXPECT_EQ(DecrementModulCount("Counted"), 1);
    EXPECT_EQ(DecrementModulCount("Counted"), 0);
    EXPECT_EQ(DecrementModulCount("Counted"), 0);
    EXPECT_NE(log.text().find("DecrementModulCount(Counted): count already decremented to 0\n"), std::string::npos);
}

TEST_F(WintabBinding, DeviceListsAreReadOncePerModule)
{
    setenv("HARVOX_MODULE_DIR", simpadFolder("tolvane").c_str(), 1);
    std::vector<std::string> descriptions, configurations;
    ASSERT_EQ(enumerateWintabModule(nullptr, "Tolvane", &descriptions, &configurations), 2);
    EXPECT_EQ(descriptions[1], "Simpad STU-430 on USB");
    EXPECT_EQ(configurations[0], "[WTAVRINE]\nPadPorts = 3\n");
    // The module stays loaded for the next listing.
    EXPECT_TRUE(isLoadedNow(simpadFolder("tolvane") + "/libTolvane.so"));

    setenv("HARVOX_MODULE_DIR", simpadFolder("throwing").c_str(), 1);
    // The different spelling makes this a new entry, so the library is really opened and throws,
    // although Tolvane was listed before. The failure also has to empty the lists filled above.
    EXPECT_EQ(enumerateWintabModule(nullptr, "Tolvane.dll", &descriptions, &configurations), -8);
    EXPECT_TRUE(descriptions.empty());
    // Missing at the first listing: not looked for again.
    EXPECT_EQ(enumerateWintabModule(nullptr, "Nowhere", &descriptions, &configurations), -5);
    setenv("HARVOX_MODULE_DIR", simpadFolder("wintab32").c_str(), 1);
    EXPECT_EQ(enumerateWintabModule(nullptr, "Wintab32", &descriptions, &configurations), -5);
}

}  // namespace
