#pragma once
// A test fixture for pad classes over the simulated modules: a folder of the
// test's own for the registry, the run folder, the modules' script and call
// log and the desktop description, with the module search pointed at one
// flavour of the simulated modules.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "padaccess/testing/pad_test_support.h"
#include "platform/testing/temporary_folder.h"

namespace pad_test {

class SimpadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HARVOX_REGISTRY_DIR", (mFolder / "registry").c_str(), 1);
        setenv("HARVOX_RUN_DIR", (mFolder / "run").c_str(), 1);
        setenv("HARVOX_SIMPAD", (mFolder / "script").c_str(), 1);
        setenv("HARVOX_SIMPAD_LOG", (mFolder / "calls.log").c_str(), 1);
        desktop("");
    }
    void TearDown() override
    {
        for (const char* name : {"HARVOX_SIMPAD", "HARVOX_SIMPAD_LOG", "HARVOX_DISPLAY", "HARVOX_MODULE_DIR"}) {
            unsetenv(name);
        }
    }

    // Modules are looked for in the flavour's folder.
    void flavour(const std::string& name) { setenv("HARVOX_MODULE_DIR", simpadFolder(name).c_str(), 1); }
    // The script of the module file section (e.g. "Wintab32").
    void script(const std::string& section, const std::string& lines)
    {
        mFolder.write("script", "[" + section + "]\n" + lines);
    }
    void desktop(const std::string& lines)
    {
        setenv("HARVOX_DISPLAY", mFolder.write("display", lines).c_str(), 1);
    }
    std::string calls() const { return readAll(mFolder / "calls.log"); }

    harvox::testing::TemporaryFolder mFolder{"simpad_fixture"};
};

}  // namespace pad_test
