/*
 * Loads small shared libraries at run time, looks up functions in them and checks both the results
 * and the log lines that failures leave. Each successful load is paired with a FreeDynamicModule
 * call on the same handle. A LogCapture is created before the failing calls, because its messages
 * are compared as one ordered list.
 */
#include "utility/kvprocess.h"
#include "utility/testing/child_process.h"
#include "utility/testing/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using VariantFunction = const char* (*)();

TEST(DynamicModule, LoadsFindsEntryPointsAndUnloads)
{
    // Covers a bare module name and a full path to a library file.
    for (const std::string& name :
         {std::string("utility_test_delegate_both"), utility_test::programFolder() + "/libutility_test_delegate_line.so"}) {
        KVModule module = LoadDynamicModule(name.c_str());
        ASSERT_NE(module, nullptr) << name;
        auto variant = reinterpret_cast<VariantFunction>(GetDynamicProcAdress(module, "logDelegateVariant", nullptr));
        ASSERT_NE(variant, nullptr);
        EXPECT_STRNE(variant(), "none");
        FreeDynamicModule(&module);
        EXPECT_EQ(module, nullptr);
    }
    // Freeing a null handle, or passing no handle at all, must do nothing.
    KVModule none = nullptr;
    FreeDynamicModule(&none);
    FreeDynamicModule(nullptr);
}

TEST(DynamicModule, MissingEntryPointGivesTheDefault)
{
    KVModule module = LoadDynamicModuleU("utility_test_delegate_line");
    ASSERT_NE(module, nullptr);
    void* const fallback = reinterpret_cast<void*>(0x1234);
    const utility_test::LogCapture capture;
    EXPECT_EQ(GetDynamicProcAdress(module, "vLogPrintf", fallback), fallback);
    EXPECT_EQ(GetDynamicProcAdress(nullptr, "LogPrintf", fallback), fallback);
    // Two lookups fall back but just one line is expected: the null module adds none.
    const std::vector<std::string> expected = {"5 KVProcess.GetDynamicProcAdress(vLogPrintf): Proc not found\n"};
    EXPECT_EQ(capture.messages(), expected);
    FreeDynamicModule(&module);
}

TEST(DynamicModule, ModulesThatDoNotLoadAreLoggedWithTheErrorCode)
{
    const utility_test::LogCapture capture;
    EXPECT_EQ(LoadDynamicModule("no_such_module"), nullptr);
    EXPECT_EQ(LoadDynamicModuleU("n\xc3\xb6_such_module"), nullptr);
    // A lone 0xFF is not UTF-8, which gives code 87 rather than 126; the log shows the byte as
    // Latin-1, so it comes out as c3 bf.
    EXPECT_EQ(LoadDynamicModuleU("bad\xff"), nullptr);
    EXPECT_EQ(LoadDynamicModuleU(std::string(261, 'm').c_str()), nullptr);
    const std::vector<std::string> expected = {
        "1 KVProcess.LoadDynamicModule(no_such_module): cannot load Module, error code 126\n",
        "1 KVProcess.LoadDynamicModuleU(n\xc3\xb6_such_module): cannot load Module, error code 126\n",
        "1 KVProcess.LoadDynamicModuleU(bad\xc3\xbf): cannot load Module, error code 87\n",
        "1 KVProcess.LoadDynamicModuleU(" + std::string(261, 'm') + "): cannot load Module, error code 87\n"};
    EXPECT_EQ(capture.messages(), expected);
}

}  // namespace
