// Citrix ICA sessions: none without the Citrix library, except the ones a
// test marks.
#include "platform/sessions/ica_session.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace {

TEST(IcaSession, NoSessionIsIcaUnlessMarked)
{
    unsetenv("HARVOX_ICA_SESSIONS");
    bool ica = true;
    std::string error = "stale";
    EXPECT_TRUE(harvox::platform::queryIcaSession(3, &ica, &error));
    EXPECT_FALSE(ica);
    EXPECT_EQ(error, "");

    setenv("HARVOX_ICA_SESSIONS", "2,13", 1);
    for (uint32_t session : {1u, 2u, 3u, 13u}) {
        EXPECT_TRUE(harvox::platform::queryIcaSession(session, &ica, &error));
        EXPECT_EQ(ica, session == 2 || session == 13) << session;
    }
    unsetenv("HARVOX_ICA_SESSIONS");
}

}  // namespace
