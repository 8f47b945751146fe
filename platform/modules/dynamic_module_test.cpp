/*
 * Loads real shared objects through the module functions: one that sits beside the test program, a
 * system library, and a copy under a name found only in a temporary folder. Most tests pass the
 * same ModuleError to several calls, so they also see whether a later result replaces an earlier
 * one. The fixture's tests change the environment and the current directory, which belong to the
 * whole process, so its teardown puts both back.
 */
#include "platform/modules/dynamic_module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::ModuleError;

// Follows the kernel's link to the running executable, so the result does not depend on the
// current directory. It has no trailing slash; callers add one.
std::string programFolder()
{
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

// A temporary folder holding a copy of the test module under another name;
// removed with the fixture.
class DynamicModuleFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/harvox-modules-XXXXXX";
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array,
        // and it holds the real folder afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mFolder = pattern;
        // The new file name is what the fixture depends on: as no module folder of the program
        // holds it, only the configured folder can make a load succeed.
        fs::copy_file(programFolder() + "/libHarvoxTestModule.so", mFolder + "/libOnlyInFolder.so");
        mOldCwd = fs::current_path();
    }
    void TearDown() override
    {
        // Leaves the temporary folder before it is deleted; otherwise the process would keep a
        // current directory that no longer exists.
        fs::current_path(mOldCwd);
        unsetenv("HARVOX_MODULE_DIR");
        fs::remove_all(mFolder);
    }
    std::string mFolder;
    fs::path mOldCwd;
};

TEST(DynamicModule, ModuleNamesMapToSharedObjectFileNames)
{
    // Only the last path part changes: "sub/Drv" keeps "sub/" and turns "Drv" into "libDrv.so".
    // "Tolvane.so" is a shared-object name already, so it gets no "lib" in front.
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"KVFreeImage_1.dll", "libKVFreeImage_1.so"},
        {"KVFreeImage_1.DLL", "libKVFreeImage_1.so"},
        {"KVFreeImage_1", "libKVFreeImage_1.so"},
        {"libfreeimage.so.3", "libfreeimage.so.3"},
        {"Tolvane.so", "Tolvane.so"},
        {"/opt/x/Tolvane.dll", "/opt/x/libTolvane.so"},
        {"sub/Drv", "sub/libDrv.so"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::moduleFileName(c.name), c.file) << c.name;
    }
}

TEST(DynamicModule, LoadsFromTheProgramFolderAndFindsSymbols)
{
    ModuleError error;
    platform::ModuleHandle module = platform::loadModule("HarvoxTestModule.dll", &error);
    ASSERT_NE(module, nullptr) << error.text;
    EXPECT_EQ(error.code, 0u);
    EXPECT_EQ(error.text, "");

    auto answer = reinterpret_cast<int (*)()>(platform::findModuleSymbol(module, "harvoxTestAnswer", &error));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);

    std::string path;
    ASSERT_TRUE(platform::loadedModulePath(module, &path, &error));
    EXPECT_EQ(path, programFolder() + "/libHarvoxTestModule.so");

    EXPECT_EQ(platform::findModuleSymbol(module, "noSuchSymbol", &error), nullptr);
    EXPECT_EQ(error.code, 127u);
    EXPECT_NE(error.text.find("noSuchSymbol"), std::string::npos) << error.text;

    // The error still holds 127 from the failed lookup above, so the zero and the empty text below
    // show that success clears it.
    EXPECT_NE(platform::findModuleSymbol(module, "harvoxTestAnswer", &error), nullptr);
    EXPECT_EQ(error.code, 0u);
    EXPECT_EQ(error.text, "");

    EXPECT_TRUE(platform::freeModule(module, &error));
    // RTLD_NOLOAD yields a handle only for a library that is still resident, so null here proves
    // that the one freeModule dropped the last reference.
    EXPECT_EQ(dlopen((programFolder() + "/libHarvoxTestModule.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(DynamicModule, LoaderSearchFindsSystemLibraries)
{
    ModuleError error;
    platform::ModuleHandle module = platform::loadModule("libm.so.6", &error);
    ASSERT_NE(module, nullptr) << error.text;
    EXPECT_NE(platform::findModuleSymbol(module, "cos", &error), nullptr);
    std::string path;
    ASSERT_TRUE(platform::loadedModulePath(module, &path, &error));
    // Only a bare file name was asked for, yet the reported path must be absolute.
    EXPECT_EQ(path[0], '/');
    EXPECT_TRUE(platform::freeModule(module, &error));
}

TEST(DynamicModule, MissingModulesAndBadArgumentsGiveTheirNumbers)
{
    ModuleError error;
    EXPECT_EQ(platform::loadModule("NoSuchModule_42.dll", &error), nullptr);
    EXPECT_EQ(error.code, 126u);
    // The text names the mapped file, not the module name that was passed in.
    EXPECT_NE(error.text.find("libNoSuchModule_42.so"), std::string::npos) << error.text;

    EXPECT_EQ(platform::loadModule("", &error), nullptr);
    EXPECT_EQ(error.code, 87u);
    EXPECT_EQ(platform::loadModule(nullptr, &error), nullptr);
    EXPECT_EQ(error.code, 87u);
    EXPECT_EQ(platform::findModuleSymbol(nullptr, "x", &error), nullptr);
    EXPECT_EQ(error.code, 6u);
    EXPECT_FALSE(platform::freeModule(nullptr, &error));
    EXPECT_EQ(error.code, 6u);
    // The error argument is optional.
    EXPECT_EQ(platform::loadModule("NoSuchModule_42"), nullptr);
}

TEST_F(DynamicModuleFolder, ConfiguredFolderIsSearchedFirst)
{
    ModuleError error;
    // Fails while the variable is unset, which ties the success below to the configured folder.
    EXPECT_EQ(platform::loadModule("OnlyInFolder", &error), nullptr);
    EXPECT_EQ(error.code, 126u);

    setenv("HARVOX_MODULE_DIR", mFolder.c_str(), 1);
    platform::ModuleHandle module = platform::loadModule("OnlyInFolder.dll", &error);
    ASSERT_NE(module, nullptr) << error.text;
    std::string path;
    ASSERT_TRUE(platform::loadedModulePath(module, &path, &error));
    EXPECT_EQ(path, mFolder + "/libOnlyInFolder.so");
    EXPECT_TRUE(platform::freeModule(module, &error));
}

TEST_F(DynamicModuleFolder, CurrentDirectoryIsNeverSearched)
{
    fs::create_directory(mFolder + "/sub");
    // Two copies are needed: one within reach of the bare name, one within reach of the name with
    // a folder part.
    fs::copy_file(mFolder + "/libOnlyInFolder.so", mFolder + "/sub/libOnlyInFolder.so");
    fs::current_path(mFolder);
    ModuleError error;
    EXPECT_EQ(platform::loadModule("OnlyInFolder", &error), nullptr);
    EXPECT_EQ(error.code, 126u);
    // dlopen takes a name containing a slash as a path relative to the current directory, where
    // this file does exist, so such a name must not reach it unchanged.
    EXPECT_EQ(platform::loadModule("sub/OnlyInFolder", &error), nullptr);
    EXPECT_EQ(error.code, 126u);
    EXPECT_EQ(error.text, "sub/libOnlyInFolder.so: not found in the module folders");

    // A relative folder setting would mean the current directory: ignored.
    setenv("HARVOX_MODULE_DIR", ".", 1);
    EXPECT_EQ(platform::loadModule("OnlyInFolder", &error), nullptr);
    EXPECT_EQ(error.code, 126u);
}

}  // namespace
