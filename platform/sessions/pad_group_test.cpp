/*
 * Runs the group lookup through a table of environment settings, then checks membership for root
 * and for an ordinary user with the setting removed.
 */
#include "platform/sessions/pad_group.h"

#include <grp.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(PadGroup, NamedBySettingElsePlugdevElseOnlyRoot)
{
    // Looked up on the machine itself, so the expected id is right whether or not the group exists
    // there.
    const group* plugdev = getgrnam("plugdev");
    const struct {
        const char* setting;  // nullptr: unset
        std::string name;
        gid_t id;
    } cases[] = {
        {nullptr, "plugdev", plugdev != nullptr ? plugdev->gr_gid : 0},
        {"", "plugdev", plugdev != nullptr ? plugdev->gr_gid : 0},
        {"root", "root", 0},
        {"4711", "4711", 4711},
        {"no-such-group-here", "no-such-group-here", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "(unset)");
        // Unset and empty are separate cases that must both end at the default name.
        if (c.setting != nullptr) {
            setenv("HARVOX_PAD_GROUP", c.setting, 1);
        } else {
            unsetenv("HARVOX_PAD_GROUP");
        }
        EXPECT_EQ(harvox::platform::padGroupName(), c.name);
        EXPECT_EQ(harvox::platform::padGroupId(), c.id);
    }
    unsetenv("HARVOX_PAD_GROUP");
    EXPECT_TRUE(harvox::platform::userMayUsePads(0));
    EXPECT_FALSE(harvox::platform::userMayUsePads(65534));  // nobody
}

}  // namespace
