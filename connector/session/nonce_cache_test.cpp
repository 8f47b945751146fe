// The window nonce cache: newest entry first, strict expiry, no refresh.
#include "connector/session/nonce_cache.h"

#include <gtest/gtest.h>

namespace {

const uint32_t kUser = 1000;

TEST(NonceCache, EntryCountsWhileYoungerThanTheTimeout)
{
    NonceCache cache;
    cache.insert("nonce-one", 3, kUser, 1000, 60);
    EXPECT_EQ(cache.find("nonce-one", kUser, 1000, 60), 3u);
    EXPECT_EQ(cache.find("nonce-one", kUser, 1059, 60), 3u);
    EXPECT_EQ(cache.find("nonce-one", kUser, 1060, 60), 0u) << "an age of exactly the time-out has expired";
    EXPECT_EQ(cache.find("nonce-on", kUser, 1000, 60), 0u) << "compared byte for byte";
    EXPECT_EQ(cache.find("Nonce-one", kUser, 1000, 60), 0u);
}

TEST(NonceCache, NewestEntryDecidesAndLookupsDoNotRefresh)
{
    NonceCache cache;
    cache.insert("page", 3, kUser, 1000, 60);
    cache.insert("page", 4, kUser, 1030, 60);
    EXPECT_EQ(cache.find("page", kUser, 1031, 60), 4u);
    EXPECT_EQ(cache.find("page", kUser, 1089, 60), 4u);
    // The newest entry has expired: the search stops there, the older one
    // does not stand in.
    EXPECT_EQ(cache.find("page", kUser, 1090, 60), 0u);
}

TEST(NonceCache, EntryCountsOnlyForTheUserWhoEnteredIt)
{
    NonceCache cache;
    // The page's user entered the nonce, then another user who saw it in a
    // window title entered it for their own session.
    cache.insert("page", 1001, 1000, 1000, 60);
    cache.insert("page", 65535, 65534, 1010, 60);
    EXPECT_EQ(cache.find("page", 1000, 1011, 60), 1001u) << "the newer entry of another user does not count";
    EXPECT_EQ(cache.find("page", 65534, 1011, 60), 65535u);
    EXPECT_EQ(cache.find("page", 0, 1011, 60), 0u) << "not even for root";
}

TEST(NonceCache, InsertDropsExpiredEntriesAndIgnoresEmptyOnes)
{
    NonceCache cache;
    cache.insert("old", 3, kUser, 1000, 60);
    cache.insert("young", 5, kUser, 1050, 60);
    // With a longer time-out the old entry would count again, unless the
    // insert at 1060 dropped it.
    cache.insert("new", 6, kUser, 1060, 60);
    EXPECT_EQ(cache.find("old", kUser, 1060, 1000), 0u);
    EXPECT_EQ(cache.find("young", kUser, 1060, 1000), 5u);
    cache.insert("", 7, kUser, 1060, 60);
    cache.insert("zero", 0, kUser, 1060, 60);
    EXPECT_EQ(cache.find("", kUser, 1060, 60), 0u);
    EXPECT_EQ(cache.find("zero", kUser, 1060, 60), 0u);
}

TEST(NonceCache, AnEntryStampedAfterTheLookupsTimeIsOfAgeZero)
{
    // Another thread entered it between this lookup's reading of the clock
    // and its lock.
    NonceCache cache;
    cache.insert("page", 3, kUser, 1001, 60);
    EXPECT_EQ(cache.find("page", kUser, 1000, 60), 3u);
    EXPECT_EQ(cache.find("page", kUser, 1000, 0), 0u) << "a time-out of 0 counts no entry";
    cache.insert("other", 4, kUser, 1000, 0);
    EXPECT_EQ(cache.find("page", kUser, 1000, 60), 0u) << "an age of 0 has reached a time-out of 0";
}

TEST(NonceCache, ProcessCacheUsesTheClock)
{
    cacheNonceSession("process-cache-test-nonce", 9, kUser, 60);
    EXPECT_EQ(findNonceSession("process-cache-test-nonce", kUser, 60), 9u);
    EXPECT_EQ(findNonceSession("process-cache-test-nonce", kUser, 0), 0u);
    EXPECT_EQ(findNonceSession("", kUser, 60), 0u);
}

}  // namespace
