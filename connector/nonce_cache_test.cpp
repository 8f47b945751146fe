// The window nonce cache: newest entry first, strict expiry, no refresh.
#include "connector/nonce_cache.h"

#include <gtest/gtest.h>

namespace {

TEST(NonceCache, EntryCountsWhileYoungerThanTheTimeout)
{
    NonceCache cache;
    cache.insert("nonce-one", 3, 1000, 60);
    EXPECT_EQ(cache.find("nonce-one", 1000, 60), 3u);
    EXPECT_EQ(cache.find("nonce-one", 1059, 60), 3u);
    EXPECT_EQ(cache.find("nonce-one", 1060, 60), 0u) << "an age of exactly the time-out has expired";
    EXPECT_EQ(cache.find("nonce-on", 1000, 60), 0u) << "compared byte for byte";
    EXPECT_EQ(cache.find("Nonce-one", 1000, 60), 0u);
}

TEST(NonceCache, NewestEntryDecidesAndLookupsDoNotRefresh)
{
    NonceCache cache;
    cache.insert("page", 3, 1000, 60);
    cache.insert("page", 4, 1030, 60);
    EXPECT_EQ(cache.find("page", 1031, 60), 4u);
    EXPECT_EQ(cache.find("page", 1089, 60), 4u);
    // The newest entry has expired: the search stops there, the older one
    // does not stand in.
    EXPECT_EQ(cache.find("page", 1090, 60), 0u);
}

TEST(NonceCache, InsertDropsExpiredEntriesAndIgnoresEmptyOnes)
{
    NonceCache cache;
    cache.insert("old", 3, 1000, 60);
    cache.insert("young", 5, 1050, 60);
    // With a longer time-out the old entry would count again, unless the
    // insert at 1060 dropped it.
    cache.insert("new", 6, 1060, 60);
    EXPECT_EQ(cache.find("old", 1060, 1000), 0u);
    EXPECT_EQ(cache.find("young", 1060, 1000), 5u);
    cache.insert("", 7, 1060, 60);
    cache.insert("zero", 0, 1060, 60);
    EXPECT_EQ(cache.find("", 1060, 60), 0u);
    EXPECT_EQ(cache.find("zero", 1060, 60), 0u);
}

TEST(NonceCache, ProcessCacheUsesTheClock)
{
    cacheNonceSession("process-cache-test-nonce", 9, 60);
    EXPECT_EQ(findNonceSession("process-cache-test-nonce", 60), 9u);
    EXPECT_EQ(findNonceSession("process-cache-test-nonce", 0), 0u);
    EXPECT_EQ(findNonceSession("", 60), 0u);
}

}  // namespace
