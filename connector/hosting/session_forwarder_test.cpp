// The routing of a TCP connection: the order in which the session is chosen,
// when a request is relayed, and where it goes.
#include "connector/hosting/session_forwarder.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connector/session/nonce_cache.h"
#include "connector/testing/test_client.h"

using de::quorvel::nubex::HTTPRequestHeader;

namespace {

// A system whose answers the test chooses, counting what was asked.
class FakeLookup : public SessionLookup {
public:
    // Succeeds with pageUser and fails while that is empty. The call is counted before the outcome
    // is known, so a failed question counts as well.
    bool findPageSocket(unsigned localPort, unsigned peerPort, harvox::platform::LoopbackSocket* socket,
                        std::string* errorText) override
    {
        ++pageSocketCalls;
        // Local port first, then the page's, the order that the cache test compares with 6613 and
        // 40000.
        lastPorts = {localPort, peerPort};
        if (!pageUser) {
            *errorText = "connection not found";
            return false;
        }
        socket->user = *pageUser;
        // An arbitrary mark: findOwnerSession checks for it, which shows that the forwarder hands
        // on the socket it was given here and not a fresh one.
        socket->inode = 77;
        return true;
    }
    bool findOwnerSession(const harvox::platform::LoopbackSocket& socket, uint32_t* session,
                          std::string* errorText) override
    {
        ++ownerCalls;
        EXPECT_EQ(socket.inode, 77u) << "the page's socket as found";
        // Owner 0 stands for "not found". The text is the same as findPageSocket's, so a logged
        // line does not tell which of the two questions failed.
        if (owner == 0) {
            *errorText = "connection not found";
            return false;
        }
        *session = owner;
        return true;
    }
    std::vector<uint32_t> listWorkers() override
    {
        ++listCalls;
        return workers;
    }
    unsigned countWindows(Logger*, uint32_t session, const HTTPRequestHeader& probe, const std::string& body) override
    {
        probed.push_back(session);
        probeHead = probe.getMethod() + " " + probe.getURI() + " " + probe.getVersion();
        probeBody = body;
        // The count comes first because operator[] would add an entry of 0 for every session
        // probed; a session without an entry has no marked windows.
        return windows.count(session) != 0 ? windows[session] : 0;
    }
    bool isIcaSession(uint32_t session, bool* ica, std::string* errorText) override
    {
        // Recorded ahead of the failure check, so that a question that failed shows up in the list
        // too.
        icaAsked.push_back(session);
        if (icaFails) {
            *errorText = "cannot find WFGetActiveProtocol, error 127";
            return false;
        }
        *ica = icaSessions.count(session) != 0;
        return true;
    }

    uint32_t owner = 0;
    // The same user as in the tests' direct calls of the nonce cache; with another one their
    // entries would not match the page.
    std::optional<uint32_t> pageUser = 1000;
    std::vector<uint32_t> workers;
    std::map<uint32_t, unsigned> windows;
    std::set<uint32_t> icaSessions;
    bool icaFails = false;
    int pageSocketCalls = 0;
    int ownerCalls = 0;
    int listCalls = 0;
    std::vector<uint32_t> icaAsked;
    std::vector<uint32_t> probed;
    std::pair<unsigned, unsigned> lastPorts;
    std::string probeHead;
    std::string probeBody;
};

// Each test gets a new fixture, so the fake's counters and lists start empty. Forwarders made
// within one test share the fake, which is why some tests reset counters between steps.
class SelectSessionTest : public ::testing::Test {
protected:
    // A nonce of this test alone: the cache is the process's.
    std::string nonce(const char* suffix = "")
    {
        return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + suffix;
    }

    HTTPRequestHeader request(const std::string& path, const std::string& windowNonce)
    {
        HTTPRequestHeader header;
        header.setMethod("POST");
        header.setURI(path);
        header.setVersion("HTTP/1.1");
        // An empty nonce leaves the header out altogether; that is how the tests make a request
        // that neither the cache nor the probe can serve.
        if (!windowNonce.empty())
            header.getFields().addField("x-window-NONCE", windowNonce.c_str());
        return header;
    }

    // selectSession of the forwarder for a "/capture" request.
    int select(SessionForwarder& forwarder, const std::string& windowNonce, int timeout = 1200,
               bool ignoreOwner = false, const std::string& path = "/capture")
    {
        return forwarder.selectSession(request(path, windowNonce), 6613, 40000, timeout, ignoreOwner, &mRelay,
                                       &mError);
    }

    TestLogger mLogger;
    FakeLookup mLookup;
    // Starts as true, so that an expected false proves that selectSession wrote it.
    bool mRelay = true;
    std::string mError;
};

// The cache names session 7 and the owner is session 3, so the session chosen tells which source
// was used.
TEST_F(SelectSessionTest, CachedNonceComesFirst)
{
    cacheNonceSession(nonce(), 7, 1000, 1200);
    mLookup.owner = 3;
    SessionForwarder forwarder(&mLogger, -1, &mLookup);
    EXPECT_EQ(select(forwarder, nonce()), 0);
    EXPECT_EQ(forwarder.getSession(), 7u);
    EXPECT_FALSE(mRelay);
    EXPECT_EQ(mLookup.ownerCalls, 0);
    EXPECT_EQ(mLookup.listCalls, 0);

    // An entry at least as old as the time-out does not count.
    SessionForwarder expired(&mLogger, -1, &mLookup);
    // With a time-out of 0 an entry of any age is too old, so the choice falls through to the
    // owner, session 3.
    EXPECT_EQ(select(expired, nonce(), 0), 0);
    EXPECT_EQ(expired.getSession(), 3u);
    EXPECT_EQ(mLookup.ownerCalls, 1);

    // Nor does an entry of another user, or any entry when the connection's
    // user cannot be found (then neither can its owner).
    mLookup.workers = {9};
    mLookup.windows[9] = 1;
    // User 65534 has a known socket but no entry of its own, so the owner, 3, is chosen. Without a
    // user the owner lookup fails as well, and only the probe is left, which finds the window in
    // session 9.
    for (std::optional<uint32_t> user : {std::optional<uint32_t>(65534), std::optional<uint32_t>()}) {
        mLookup.pageUser = user;
        SessionForwarder other(&mLogger, -1, &mLookup);
        EXPECT_EQ(select(other, nonce()), 0);
        EXPECT_EQ(other.getSession(), user ? 3u : 9u);
    }
}

TEST_F(SelectSessionTest, OwnerOfTheConnectionNextAndItEntersTheCache)
{
    mLookup.owner = 4;
    SessionForwarder forwarder(&mLogger, -1, &mLookup);
    EXPECT_EQ(select(forwarder, nonce()), 0);
    EXPECT_EQ(forwarder.getSession(), 4u);
    EXPECT_EQ(mLookup.lastPorts, std::make_pair(6613u, 40000u));
    EXPECT_EQ(mLookup.listCalls, 0);
    // The session holds for the connection's later requests.
    mLookup.owner = 5;
    EXPECT_EQ(select(forwarder, ""), 0);
    EXPECT_EQ(forwarder.getSession(), 4u);
    EXPECT_EQ(mLookup.ownerCalls, 1);

    // Another connection of the page finds it in the cache.
    SessionForwarder next(&mLogger, -1, &mLookup);
    // The owner is ignored and no workers are listed, so session 4 can come from the cache alone.
    EXPECT_EQ(select(next, nonce(), 1200, true), 0);
    EXPECT_EQ(next.getSession(), 4u);
}

TEST_F(SelectSessionTest, SystemIsAskedAboutTheConnectionOncePerConnection)
{
    // "forward" 0 leaves the connection without a chosen session, so every
    // request chooses again; the page's end of the connection stays the
    // same.
    mLookup.owner = 4;
    SessionForwarder forwarding(&mLogger, 0, &mLookup);
    for (int request = 0; request < 3; ++request) {
        EXPECT_EQ(select(forwarding, nonce()), 0);
        EXPECT_TRUE(mRelay);
    }
    // One socket lookup serves both the user that the cache is asked for and the search for the
    // owner.
    EXPECT_EQ(mLookup.pageSocketCalls, 1);
    EXPECT_EQ(mLookup.ownerCalls, 1);

    // Nor is an owner that cannot be found asked for again; its failure is
    // logged for every request that needed it.
    mLookup.owner = 0;
    // The fake is shared with the forwarder above, so its counts start again for this one.
    mLookup.pageSocketCalls = 0;
    mLookup.ownerCalls = 0;
    TestLogger logger;
    SessionForwarder unknown(&logger, -1, &mLookup);
    for (int request = 0; request < 3; ++request) {
        // Without a nonce there is nothing to probe for once the owner is unknown, hence result 9
        // each time.
        EXPECT_EQ(select(unknown, ""), 9);
        EXPECT_EQ(mError, "need window nonce");
    }
    EXPECT_EQ(mLookup.pageSocketCalls, 1);
    EXPECT_EQ(mLookup.ownerCalls, 1);
    EXPECT_EQ(logger.lines(), "connection not found\nconnection not found\nconnection not found\n");

    // The page's end found when the connection was taken up is not asked
    // for at all.
    mLookup.owner = 4;
    mLookup.pageSocketCalls = 0;
    SessionForwarder known(&mLogger, 0, &mLookup);
    harvox::platform::LoopbackSocket page;
    page.user = 1000;
    // Must be the fake's mark, as findOwnerSession checks the socket passed in by knowPageSocket
    // too.
    page.inode = 77;
    known.knowPageSocket(page);
    for (int request = 0; request < 2; ++request) {
        EXPECT_EQ(select(known, nonce()), 0);
        EXPECT_TRUE(mRelay);
    }
    EXPECT_EQ(mLookup.pageSocketCalls, 0);
}

TEST_F(SelectSessionTest, IgnoredOrUnknownOwnerLeavesTheProbe)
{
    mLookup.owner = 4;
    mLookup.workers = {2};
    mLookup.windows[2] = 1;
    SessionForwarder ignoring(&mLogger, -1, &mLookup);
    // Worker 2 would report a window for any nonce, yet the request fails: without a nonce the
    // probe is not tried, and the owner, 4, may not be used.
    EXPECT_EQ(select(ignoring, "", 1200, true), 9);
    EXPECT_EQ(mError, "need window nonce");
    EXPECT_EQ(mLookup.ownerCalls, 0);
    EXPECT_EQ(ignoring.getSession(), 0u);

    mLookup.owner = 0;
    SessionForwarder unknown(&mLogger, -1, &mLookup);
    EXPECT_EQ(select(unknown, nonce()), 0);
    EXPECT_EQ(unknown.getSession(), 2u);
    EXPECT_NE(mLogger.lines().find("connection not found"), std::string::npos) << "only logged";
    // The probe has a path of its own, whatever path the page asked for.
    EXPECT_EQ(mLookup.probeHead, "POST /capture/internal HTTP/1.1");
    EXPECT_EQ(mLookup.probeBody, R"({"action":"findWindows","nonce":")" + nonce() + "\"}");
}

TEST_F(SelectSessionTest, ProbeNeedsExactlyOneMatchingWorker)
{
    mLookup.workers = {3, 5, 8};
    SessionForwarder none(&mLogger, -1, &mLookup);
    // Each step has its own suffix, because a match enters the process's cache: with a shared
    // nonce the steps after "b" would find session 5 there and never probe.
    EXPECT_EQ(select(none, nonce("a")), 10);
    EXPECT_EQ(mError, "no matching windows found");
    EXPECT_EQ(mLookup.probed, (std::vector<uint32_t>{3, 5, 8}));

    // Two windows in one session are still one match: sessions are counted, not windows.
    mLookup.windows = {{5, 2}};
    SessionForwarder one(&mLogger, -1, &mLookup);
    EXPECT_EQ(select(one, nonce("b")), 0);
    EXPECT_EQ(one.getSession(), 5u);
    EXPECT_EQ(findNonceSession(nonce("b"), 1000, 1200), 5u) << "the probe's answer is cached";

    mLookup.windows = {{3, 1}, {8, 1}};
    SessionForwarder several(&mLogger, -1, &mLookup);
    // Result 6 is also that of having no workers at all, so the message has to be checked to tell
    // the two apart.
    EXPECT_EQ(select(several, nonce("c")), 6);
    EXPECT_EQ(mError, "more than one session with a matching window found");
    EXPECT_EQ(several.getSession(), 0u);

    mLookup.workers.clear();
    SessionForwarder noWorkers(&mLogger, -1, &mLookup);
    EXPECT_EQ(select(noWorkers, nonce("d")), 6);
    EXPECT_EQ(mError, "no per-session workers running");

    // A nonce that is not UTF-8 is in no window title.
    mLookup.workers = {3};
    mLookup.windows = {{3, 1}};
    mLookup.probed.clear();
    SessionForwarder binary(&mLogger, -1, &mLookup);
    // These bytes never occur in UTF-8. The result is that of a probe without a match, though
    // worker 3 would have reported one if asked.
    EXPECT_EQ(select(binary, "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8"), 10);
    EXPECT_TRUE(mLookup.probed.empty());
}

// The connection's owner is session 4 in every row, and the last two columns are what is expected.
// An ICA session keeps its own worker even with "forward" 9, while a session that is not ICA gives
// way to 9. Without "forward" such a session relays the plugin path only, and "forward" 0 relays
// with no session chosen.
TEST_F(SelectSessionTest, RelayDecision)
{
    const struct {
        bool ica;
        int forward;
        const char* path;
        bool relay;
        uint32_t session;
    } table[] = {
        {false, -1, "/capture", false, 4},
        {false, -1, "/capture/start", false, 4},
        {false, -1, "/capture/plugin", true, 4},
        {true, -1, "/capture", true, 4},
        {true, 9, "/capture", true, 4},
        {false, 9, "/capture", true, 9},
        {false, 9, "/capture/plugin", true, 9},
        {false, 0, "/capture/stop", true, 0},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.path) + " ica " + std::to_string(row.ica) + " forward " +
                     std::to_string(row.forward));
        mLookup.owner = 4;
        mLookup.icaSessions.clear();
        if (row.ica)
            mLookup.icaSessions.insert(4);
        // A forwarder keeps its session and the ICA answer, so each row needs a new one; the empty
        // nonce keeps the rows from meeting in the cache.
        SessionForwarder forwarder(&mLogger, row.forward, &mLookup);
        EXPECT_EQ(select(forwarder, "", 1200, false, row.path), 0);
        EXPECT_EQ(mRelay, row.relay);
        EXPECT_EQ(forwarder.getSession(), row.session);
    }
}

TEST_F(SelectSessionTest, ProtocolThatCannotBeDeterminedFails)
{
    mLookup.owner = 4;
    mLookup.icaFails = true;
    SessionForwarder forwarder(&mLogger, -1, &mLookup);
    EXPECT_EQ(select(forwarder, ""), 11);
    EXPECT_EQ(mError, "cannot find WFGetActiveProtocol, error 127");
    // The flag is cleared on failure too, so a caller does not find a relay left over from an
    // earlier request.
    EXPECT_FALSE(mRelay);
}

TEST_F(SelectSessionTest, ProtocolIsAskedOncePerConnectionAndSession)
{
    mLookup.owner = 4;
    mLookup.icaFails = true;
    SessionForwarder forwarder(&mLogger, -1, &mLookup);
    // A failure is not kept: the next request asks again.
    EXPECT_EQ(select(forwarder, ""), 11);
    mLookup.icaFails = false;
    for (int request = 0; request < 3; ++request) {
        EXPECT_EQ(select(forwarder, ""), 0);
        EXPECT_FALSE(mRelay);
    }
    // The first 4 is the question that failed and the second the one that was answered; the two
    // requests after that used the kept answer.
    EXPECT_EQ(mLookup.icaAsked, (std::vector<uint32_t>{4, 4}));

    // The "forward" session is asked about from the request after it is
    // chosen on, once.
    mLookup.icaAsked.clear();
    SessionForwarder forwarding(&mLogger, 9, &mLookup);
    for (int request = 0; request < 3; ++request) {
        EXPECT_EQ(select(forwarding, ""), 0);
        EXPECT_TRUE(mRelay);
        EXPECT_EQ(forwarding.getSession(), 9u);
    }
    // The first request asks about the owner, 4, and moves on to 9; the second asks about 9, and
    // the third finds that answer kept. The kept answer therefore has to be tied to its session,
    // or 9 would be judged by what was said of 4.
    EXPECT_EQ(mLookup.icaAsked, (std::vector<uint32_t>{4, 9}));
}

}  // namespace
