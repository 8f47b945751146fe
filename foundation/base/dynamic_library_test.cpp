/*
 * Exercises DynamicLibrary on a real shared object beside the test executable and asks the dynamic
 * linker itself whether that object is mapped. Each test uses a holder of its own. Nothing else in
 * the process may keep the module loaded, or the check after unloading fails.
 */
#include "foundation/base/dynamic_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using de::quorvel::nubex::DynamicLibrary;

// Built from the link to the running executable, so the result does not depend on the working
// directory.
std::string testModulePath()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/libHarvoxTestModule.so";
}

bool testModuleIsLoaded()
{
    // RTLD_NOLOAD yields a handle only for a module already loaded, but that handle counts as a
    // reference; without the dlclose this check itself would keep the module mapped.
    void* module = dlopen(testModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module != nullptr) {
        dlclose(module);
    }
    return module != nullptr;
}

TEST(DynamicLibrary, SymbolBeforeLoadIsNotLoaded)
{
    DynamicLibrary library;
    EXPECT_STREQ(library.getErrorText(), "");
    EXPECT_EQ(library.getSymbol("harvoxTestAnswer"), nullptr);
    EXPECT_STREQ(library.getErrorText(), "not loaded");
}

TEST(DynamicLibrary, LoadsLooksUpAndUnloadsWithTheHolder)
{
    {
        DynamicLibrary library;
        ASSERT_TRUE(library.load("HarvoxTestModule.dll")) << library.getErrorText();
        EXPECT_STREQ(library.getErrorText(), "");
        EXPECT_EQ(library.getFileName(), testModulePath());
        EXPECT_TRUE(testModuleIsLoaded());

        EXPECT_FALSE(library.load("HarvoxTestModule"));
        EXPECT_STREQ(library.getErrorText(), "already loaded");

        EXPECT_EQ(library.getSymbol("noSuchExport"), nullptr);
        EXPECT_STREQ(library.getErrorText(), "GetProcAddress failed, error 127");
        EXPECT_NE(std::string(library.getLoaderText()).find("noSuchExport"), std::string::npos);

        // The first module stays usable; a good lookup clears the text.
        auto answer = reinterpret_cast<int (*)()>(library.getSymbol("harvoxTestAnswer"));
        ASSERT_NE(answer, nullptr);
        EXPECT_STREQ(library.getErrorText(), "");
        EXPECT_STREQ(library.getLoaderText(), "");
        EXPECT_EQ(answer(), 42);
    }
    EXPECT_FALSE(testModuleIsLoaded());
}

TEST(DynamicLibrary, FailedLoadLeavesTheHolderEmptyForAnotherTry)
{
    DynamicLibrary library;
    EXPECT_FALSE(library.load("NoSuchModule_42.dll"));
    EXPECT_STREQ(library.getErrorText(), "LoadLibrary failed, error 126");
    EXPECT_NE(std::string(library.getLoaderText()).find("libNoSuchModule_42.so"), std::string::npos);
    EXPECT_STREQ(library.getFileName(), "");
    EXPECT_EQ(library.getSymbol("harvoxTestAnswer"), nullptr);
    EXPECT_STREQ(library.getErrorText(), "not loaded");

    // A null name comes back as an ordinary failure with its own code, 87 instead of 126.
    EXPECT_FALSE(library.load(nullptr));
    EXPECT_STREQ(library.getErrorText(), "LoadLibrary failed, error 87");

    // Neither failure stored a handle, so the same object accepts a new load.
    ASSERT_TRUE(library.load("HarvoxTestModule"));
    EXPECT_NE(library.getSymbol("harvoxTestAnswer"), nullptr);
}

}  // namespace
