// A report hands a parked item to one thread, only tells an owned one, and
// finds nothing once the item is gone, also when its slot serves another.
#include "foundation/net/claim_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>


namespace de::quorvel::nubex {
namespace {

using Table = ClaimTable<int>;

TEST(ClaimTable, AReportHandsOverAParkedItemAndTellsAnOwnedOne)
{
    Table table;
    int item = 0;
    const Table::Token token = table.add(&item);
    ASSERT_NE(0u, token);

    // Owned: a report only tells the owner, whose park then says so and
    // keeps it; the next park parks it.
    EXPECT_EQ(nullptr, table.claim(token));
    EXPECT_EQ(nullptr, table.claim(token));
    EXPECT_EQ(Table::Park::reported, table.park(token));
    EXPECT_EQ(Table::Park::parked, table.park(token));

    // Parked: the first report takes it, the next only tells its new owner.
    EXPECT_EQ(&item, table.claim(token));
    EXPECT_EQ(nullptr, table.claim(token));
    EXPECT_EQ(Table::Park::reported, table.park(token));
    EXPECT_EQ(Table::Park::parked, table.park(token));
    EXPECT_EQ(&item, table.claim(token));
}

// An end reported while the item is owned is kept for its owner's park,
// whatever reports come before or after it: the set reports the end once.
TEST(ClaimTable, AnEndReportedToTheOwnerIsKeptForItsPark)
{
    struct Case {
        const char* name;
        std::vector<bool> reports;  // each report: whether it told the end
        Table::Park park;
    };
    const Case cases[] = {
        {"the end alone", {true}, Table::Park::reportedEnd},
        {"bytes, then the end", {false, true}, Table::Park::reportedEnd},
        {"the end, then bytes", {true, false}, Table::Park::reportedEnd},
        {"bytes only", {false, false}, Table::Park::reported},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        Table table;
        int item = 0;
        const Table::Token token = table.add(&item);
        for (bool end : each.reports) {
            EXPECT_EQ(nullptr, table.claim(token, end));
        }
        EXPECT_TRUE(table.reported(token));
        EXPECT_EQ(each.park, table.park(token));
        // Taken with that park: the next one parks it.
        EXPECT_FALSE(table.reported(token));
        EXPECT_EQ(Table::Park::parked, table.park(token));
        // A parked item's end goes with the item to whoever claims it.
        EXPECT_EQ(&item, table.claim(token, true));
        EXPECT_EQ(Table::Park::parked, table.park(token));
    }
}

TEST(ClaimTable, AReportOfAnItemThatIsGoneFindsNothingAlsoInItsReusedSlot)
{
    Table table;
    int first = 1;
    int second = 2;
    const Table::Token old = table.add(&first);
    ASSERT_EQ(Table::Park::parked, table.park(old));
    ASSERT_EQ(&first, table.claim(old));
    table.remove(old);
    EXPECT_EQ(nullptr, table.claim(old));

    // The slot serves the next item, one generation later.
    const Table::Token reused = table.add(&second);
    EXPECT_EQ(static_cast<uint32_t>(old), static_cast<uint32_t>(reused));
    EXPECT_NE(old, reused);
    ASSERT_EQ(Table::Park::parked, table.park(reused));
    EXPECT_EQ(nullptr, table.claim(old));
    EXPECT_EQ(&second, table.claim(reused));

    // A token the table never gave finds nothing either.
    EXPECT_EQ(nullptr, table.claim((Table::Token{1} << 32) | 5000000));
    EXPECT_EQ(nullptr, table.claim((Table::Token{1} << 32) | 7));
}

// Reporters claim while the owner of the moment parks: an item is never
// had by two threads at once, and it ends parked, for the next report.
TEST(ClaimTable, ReportsFromManyThreadsNeverGiveAnItemTwoOwners)
{
    Table table;
    int item = 0;
    const Table::Token token = table.add(&item);
    std::atomic<int> owners{0};
    std::atomic<bool> twoOwners{false};
    std::atomic<long> reports{0};
    constexpr long kReports = 20000;

    // An owner serves every report it sees (a claim, or a report told to
    // it) before it parks again.
    auto serve = [&] {
        for (;;) {
            if (owners.fetch_add(1) != 0) {
                twoOwners = true;
            }
            owners.fetch_sub(1);
            if (table.park(token) == Table::Park::parked) {
                return;
            }
        }
    };
    std::vector<std::thread> reporters;
    for (int i = 0; i < 4; ++i) {
        reporters.emplace_back([&] {
            while (reports.fetch_add(1) < kReports) {
                if (table.claim(token) == &item) {
                    serve();
                }
            }
        });
    }
    serve();
    for (std::thread& reporter : reporters) {
        reporter.join();
    }
    EXPECT_FALSE(twoOwners.load());
    EXPECT_EQ(&item, table.claim(token));
}

}  // namespace
}  // namespace de::quorvel::nubex
