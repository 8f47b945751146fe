// Who gets a place at the front end's bound, decided from the places as
// the server shows them: one table of situations and their decisions, and
// the decisions carried out by the server's places while the threads of
// closed connections are slow to end them.
#include "connector/hosting/user_shares.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "foundation/net/connection_table.h"
#include "foundation/net/scripted_connection.h"

namespace {

using de::quorvel::nubex::AdmissionDecision;
using de::quorvel::nubex::AdmissionView;
using de::quorvel::nubex::ConnectionTable;
using de::quorvel::nubex::PlaceHolder;

class FakeView : public AdmissionView {
public:
    FakeView(size_t bound, std::vector<PlaceHolder> holders) : mBound(bound), mHolders(std::move(holders)) {}
    size_t bound() const override { return mBound; }
    void forEachHolder(const std::function<void(const PlaceHolder&)>& visit) const override
    {
        for (const PlaceHolder& holder : mHolders)
            visit(holder);
    }

private:
    size_t mBound;
    std::vector<PlaceHolder> mHolders;
};

constexpr uint32_t kPage = 0, kOther = 65534, kThird = 70000, kUnknown = UserShares::kUnknownUser;
constexpr unsigned kNone = 0, kIdle = AdmissionDecision::kIdle, kReceiving = AdmissionDecision::kReceiving,
                   kBusy = AdmissionDecision::kBusy;
constexpr unsigned kOwn = kIdle | kReceiving;
constexpr unsigned kAny = kOwn | kBusy;

// A holder: user, places, of them closing, and the kinds of his open
// connections.
PlaceHolder holder(uint32_t user, size_t places, size_t closing, unsigned open)
{
    return PlaceHolder{user, places, closing, (open & kIdle) != 0, (open & kReceiving) != 0, (open & kBusy) != 0};
}

std::string describe(const AdmissionDecision& decision)
{
    switch (decision.kind) {
    case AdmissionDecision::Kind::admit:
        return "admit";
    case AdmissionDecision::Kind::refuse:
        return "refuse";
    case AdmissionDecision::Kind::inPlaceOf:
        break;
    }
    return "in place of " + std::to_string(decision.user) + " kinds " + std::to_string(decision.kinds);
}

TEST(UserShares, EachUserHisShareAtTheBound)
{
    const struct {
        const char* situation;
        size_t bound;
        uint32_t newcomer;
        std::vector<PlaceHolder> holders;
        AdmissionDecision decision;
    } table[] = {
        // Below his share (the bound among the holders, the newcomer
        // counted): the user most over his share gives up a place, of any
        // kind.
        {"another user holds every place, idle", 4, kPage, {holder(kOther, 4, 0, kIdle)},
         AdmissionDecision::inPlaceOf(kOther, kAny)},
        {"another user's connections all busy", 4, kPage, {holder(kOther, 4, 0, kBusy)},
         AdmissionDecision::inPlaceOf(kOther, kAny)},
        {"the page holds one of a share of two", 4, kPage,
         {holder(kPage, 1, 0, kIdle), holder(kOther, 3, 0, kIdle | kBusy)},
         AdmissionDecision::inPlaceOf(kOther, kAny)},
        {"the most over gives up, not the first over", 6, kPage,
         {holder(kOther, 2, 0, kIdle), holder(kThird, 4, 0, kIdle)},
         AdmissionDecision::inPlaceOf(kThird, kAny)},
        {"of two as far over, the first in order", 6, kPage,
         {holder(kOther, 3, 0, kIdle), holder(kThird, 3, 0, kIdle)},
         AdmissionDecision::inPlaceOf(kOther, kAny)},
        {"one over his share with nothing open to give up is passed by", 6, kPage,
         {holder(kOther, 4, 4, kNone), holder(kThird, 3, 0, kReceiving)},
         AdmissionDecision::inPlaceOf(kThird, kAny)},
        {"nobody over his share: a place of the reserve", 2, kThird,
         {holder(kPage, 1, 0, kIdle), holder(kOther, 1, 0, kIdle)},
         AdmissionDecision::admit()},
        {"nobody over with anything open: a place of the reserve", 4, kPage,
         {holder(kOther, 4, 4, kNone)}, AdmissionDecision::admit()},
        // At his share: his own idle or receiving connection's place, else
        // refused; busy ones of his are never closed for him, nor anybody
        // else's connections.
        {"at his share with an idle one", 4, kOther,
         {holder(kPage, 1, 0, kIdle), holder(kOther, 3, 0, kIdle | kBusy)},
         AdmissionDecision::inPlaceOf(kOther, kOwn)},
        {"at his share with a receiving one", 4, kOther,
         {holder(kPage, 1, 0, kIdle), holder(kOther, 3, 0, kReceiving | kBusy)},
         AdmissionDecision::inPlaceOf(kOther, kOwn)},
        {"at his share, all busy", 4, kOther,
         {holder(kPage, 1, 0, kIdle), holder(kOther, 3, 0, kBusy)},
         AdmissionDecision::refuse()},
        {"alone, every place his and busy", 4, kOther, {holder(kOther, 4, 0, kBusy)},
         AdmissionDecision::refuse()},
        {"alone, every place his, one idle", 2, kPage, {holder(kPage, 2, 0, kIdle | kBusy)},
         AdmissionDecision::inPlaceOf(kPage, kOwn)},
        // His own connections on their way out count as free for him, up
        // to kEndingPlaces.
        {"his closing ones leave him at his share", 4, kOther,
         {holder(kPage, 2, 0, kBusy), holder(kOther, 4, 2, kBusy)},
         AdmissionDecision::refuse()},
        {"his closing ones leave him below his share", 4, kOther,
         {holder(kPage, 3, 0, kBusy), holder(kOther, 3, 2, kBusy)},
         AdmissionDecision::inPlaceOf(kPage, kAny)},
        {"closing ones up to kEndingPlaces count as free", 40, kPage, {holder(kPage, 50, 16, kIdle)},
         AdmissionDecision::admit()},
        {"at his share with fewer than kEndingPlaces closing", 40, kPage, {holder(kPage, 55, 15, kIdle)},
         AdmissionDecision::inPlaceOf(kPage, kOwn)},
        // With kEndingPlaces of his on their way out he is refused: closing
        // one more for each of his clients would let a flood of them take
        // descriptors faster than closed connections give them back.
        {"at his share with kEndingPlaces closing", 40, kPage, {holder(kPage, 56, 16, kIdle)},
         AdmissionDecision::refuse()},
        {"closing ones beyond kEndingPlaces count as his, at his share", 40, kPage,
         {holder(kPage, 56, 40, kIdle | kReceiving)}, AdmissionDecision::refuse()},
        // A share is one place at least.
        {"more users than places", 2, kThird,
         {holder(kPage, 1, 0, kIdle), holder(kOther, 1, 0, kIdle),
          holder(kThird, 1, 0, kBusy)},
         AdmissionDecision::refuse()},
        // Connections whose owner was not found hold no share: his client
        // gets no place but his own, and his are given up first.
        {"an unknown user's client", 4, kUnknown,
         {holder(kOther, 3, 0, kIdle), holder(kUnknown, 1, 0, kBusy)},
         AdmissionDecision::refuse()},
        {"an unknown user's client with an idle one of his", 4, kUnknown,
         {holder(kOther, 3, 0, kIdle), holder(kUnknown, 1, 0, kIdle)},
         AdmissionDecision::inPlaceOf(kUnknown, kOwn)},
        {"the unknown user's places first", 4, kPage,
         {holder(kOther, 3, 0, kIdle), holder(kUnknown, 1, 0, kBusy)},
         AdmissionDecision::inPlaceOf(kUnknown, kAny)},
        {"the unknown user is not among those who share the bound", 6, kOther,
         {holder(kPage, 3, 0, kIdle), holder(kOther, 2, 0, kIdle),
          holder(kUnknown, 1, 0, kIdle)},
         AdmissionDecision::inPlaceOf(kUnknown, kAny)},
        {"unknown with nothing open: the most over next", 6, kPage,
         {holder(kOther, 5, 0, kIdle), holder(kUnknown, 1, 1, kNone)},
         AdmissionDecision::inPlaceOf(kOther, kAny)},
    };
    const UserShares shares;
    for (const auto& row : table) {
        SCOPED_TRACE(row.situation);
        const AdmissionDecision decision = shares.decide(row.newcomer, FakeView(row.bound, row.holders));
        EXPECT_EQ(describe(row.decision), describe(decision));
    }
}

// A client's connection and its thread's place.
struct Client {
    de::quorvel::nubex::testing::ScriptedConnection connection;
    ConnectionTable::Entry entry;
    bool ended = false;  // its thread ended it (forget)
};

TEST(UserShares, AFloodOfAUsersOwnClientsLeavesFewOfHisOnTheirWayOut)
{
    // One user holds the bound, all idle, and his new clients keep coming
    // while no thread ends the connections closed for them (a loaded
    // machine): each closed one keeps its place, and its descriptors, until
    // its thread ends it. Only kEndingPlaces of them at once; then his
    // clients are refused until one has ended.
    constexpr size_t kBound = 8;
    const UserShares shares;
    ConnectionTable places;
    std::deque<Client> clients;
    const auto comes = [&] {
        if (places.takePlace(kPage, kBound, &shares) != ConnectionTable::Admission::admitted)
            return false;
        Client& client = clients.emplace_back();
        places.givePlace(client.entry, kPage, client.connection);
        places.markIdle(client.entry, client.connection, -1);
        return true;
    };
    for (size_t i = 0; i < kBound; ++i)
        ASSERT_TRUE(comes());
    size_t admitted = 0;
    for (int i = 0; i < 100; ++i)
        admitted += comes() ? 1 : 0;
    EXPECT_EQ(UserShares::kEndingPlaces, admitted);
    size_t closing = 0;
    for (Client& client : clients)
        closing += places.isClosing(client.entry) ? 1 : 0;
    EXPECT_EQ(UserShares::kEndingPlaces, closing);
    // One ends: his next client takes the place of his oldest idle one.
    for (Client& client : clients) {
        if (places.isClosing(client.entry)) {
            places.forget(client.entry);
            client.ended = true;
            break;
        }
    }
    EXPECT_TRUE(comes());
    EXPECT_FALSE(comes());
    for (Client& client : clients) {
        if (!client.ended)
            places.forget(client.entry);
    }
}

}  // namespace
