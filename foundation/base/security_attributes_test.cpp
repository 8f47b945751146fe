/*
 * Checks how access numbers become generic rights, and when a list is ready, full or replaced. The
 * first test runs a table with a new object for each case; the second takes one object through its
 * states in order, so each step there relies on those before it.
 */
#include "foundation/base/security_attributes.h"

#include <gtest/gtest.h>

namespace nubex = de::quorvel::nubex;

TEST(SecurityAttributes, AddAceMapsTheAccessFlags)
{
    // Covers both ends of the range 0 to 7, two negative numbers that mean the same, and 8 as the
    // first refused.
    const struct {
        int access;
        bool ok;
        uint32_t rights;
    } cases[] = {
        {-1, true, nubex::kGenericAll},
        {-7, true, nubex::kGenericAll},
        {0, true, 0},
        {3, true, nubex::kGenericRead | nubex::kGenericWrite},
        {4, true, nubex::kGenericExecute},
        {7, true, nubex::kGenericRead | nubex::kGenericWrite | nubex::kGenericExecute},
        {8, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.access);
        nubex::SecurityAttributes attributes;
        ASSERT_TRUE(attributes.init(1, true));
        EXPECT_EQ(attributes.addAce(nubex::SecurityAttributes::kAdministrators, c.access), c.ok);
        const nubex::SecurityAttributesRecord* record = attributes.get();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->length, 24u);
        EXPECT_EQ(record->inheritHandle, 1);
        // A refused entry leaves the list ready and empty.
        ASSERT_EQ(record->descriptor->size(), c.ok ? 1u : 0u);
        if (c.ok) {
            EXPECT_EQ((*record->descriptor)[0].access, c.rights);
        }
    }
}

TEST(SecurityAttributes, ReadinessWhoAndRoom)
{
    nubex::SecurityAttributes attributes;
    EXPECT_EQ(attributes.get(), nullptr);
    EXPECT_FALSE(attributes.addAce(0, -1));  // no list yet
    EXPECT_EQ(nubex::SecurityAttributes::fileMode(&attributes), 0600u);
    EXPECT_FALSE(attributes.init(-1, false));
    EXPECT_EQ(attributes.get(), nullptr);

    ASSERT_TRUE(attributes.init(2, false));
    EXPECT_TRUE(attributes.get()->descriptor->empty());
    // 3 and -1 lie just outside the known values of who, and neither uses up room: two entries
    // still fit below.
    EXPECT_FALSE(attributes.addAce(3, -1));
    EXPECT_FALSE(attributes.addAce(-1, -1));
    EXPECT_TRUE(attributes.addAce(nubex::SecurityAttributes::kPowerUsers, 1));
    EXPECT_EQ(nubex::SecurityAttributes::fileMode(&attributes), 0600u);
    // Read access alone is enough to change the mode to 0666.
    EXPECT_TRUE(attributes.addAce(nubex::SecurityAttributes::kEveryone, 1));
    EXPECT_FALSE(attributes.addAce(nubex::SecurityAttributes::kEveryone, 1));  // the list is full
    EXPECT_EQ(nubex::SecurityAttributes::fileMode(&attributes), 0666u);
    EXPECT_EQ(nubex::SecurityAttributes::fileMode(nullptr), 0600u);

    ASSERT_TRUE(attributes.initEveryone(false));  // a new list replaces the old one
    ASSERT_EQ(attributes.get()->descriptor->size(), 1u);
    EXPECT_EQ((*attributes.get()->descriptor)[0].access, nubex::kGenericAll);
}
