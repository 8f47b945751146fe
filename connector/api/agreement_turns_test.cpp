// The key agreements of session starts take turns per user: another user's
// many agreements at once run a few at a time, and neither they nor those
// waiting for a turn hold up a page of root's, its plain start or its own
// agreement; those waiting for a turn hold no thread. The group check of
// libcrypto is replaced here by one that waits at a gate, so that the
// agreements in it can be counted.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "connector/session/agreement_turns.h"
#include "connector/testing/chunked_stream.h"
#include "connector/testing/dh_client.h"
#include "connector/testing/test_client.h"
#include "platform/testing/other_user.h"
#include "platform/testing/wait_until.h"

namespace {

// While closed, every group check waits in it; counted by the prime's size,
// which tells whose agreement it is.
class CheckGate {
public:
    bool closed()
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mClosed;
    }
    void close()
    {
        std::lock_guard<std::mutex> hold(mLock);
        mClosed = true;
        mInside.clear();
        mMostInside.clear();
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> hold(mLock);
            mClosed = false;
        }
        mOpened.notify_all();
    }
    void pass(int primeBits)
    {
        std::unique_lock<std::mutex> hold(mLock);
        const int inside = ++mInside[primeBits];
        mMostInside[primeBits] = std::max(mMostInside[primeBits], inside);
        mOpened.wait(hold, [this] { return !mClosed; });
        --mInside[primeBits];
    }
    int inside(int primeBits)
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mInside[primeBits];
    }
    int mostInside(int primeBits)
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mMostInside[primeBits];
    }

private:
    std::mutex mLock;
    std::condition_variable mOpened;
    bool mClosed = false;
    std::map<int, int> mInside;
    std::map<int, int> mMostInside;
};

CheckGate gCheckGate;

int primeBits(EVP_PKEY_CTX* ctx)
{
    BIGNUM* p = nullptr;
    EVP_PKEY_get_bn_param(EVP_PKEY_CTX_get0_pkey(ctx), OSSL_PKEY_PARAM_FFC_P, &p);
    const int bits = BN_num_bits(p);
    BN_free(p);
    return bits;
}

}  // namespace

// The server's group check: at the gate, and passed, while the gate is in
// use; else libcrypto's own.
extern "C" int EVP_PKEY_param_check(EVP_PKEY_CTX* ctx)
{
    if (gCheckGate.closed()) {
        gCheckGate.pass(primeBits(ctx));
        return 1;
    }
    using Check = int (*)(EVP_PKEY_CTX*);
    static const Check check = reinterpret_cast<Check>(dlsym(RTLD_NEXT, "EVP_PKEY_param_check"));
    return check(ctx);
}

namespace {

constexpr int kOthersAgreements = 16;

// The other user's agreements, all at once, each on a connection of its
// own: the command that prints every answer.
std::vector<std::string> othersAgreements(unsigned port, const std::string& body)
{
    const std::string script =
        "for i in $(seq " + std::to_string(kOthersAgreements) + "); do"
        " ( exec 3<>/dev/tcp/127.0.0.1/$0 || exit 1;"
        "   printf 'POST /capture/start HTTP/1.1\\r\\nContent-Length: %d\\r\\nConnection: close\\r\\n\\r\\n%s'"
        "     ${#1} \"$1\" >&3;"
        "   cat <&3 ) &"
        " done; wait";
    return harvox::testing::asOtherUser({"/bin/bash", "-c", script, std::to_string(port), body});
}

harvox::testing::ChildOptions collectingOutput()
{
    harvox::testing::ChildOptions options = harvox::testing::otherUserOptions();
    options.collectOutput = true;
    return options;
}

// Opens the gate at the end of the scope, whatever failed before.
struct GateClosed {
    GateClosed() { gCheckGate.close(); }
    ~GateClosed() { gCheckGate.open(); }
};

size_t count(const std::string& text, const std::string& part)
{
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

TEST(AgreementTurns, AnotherUsersAgreementsRunAFewAtATimeAndHoldUpNoOtherPage)
{
    // Only the users of the pads start sessions.
    const harvox::testing::OtherUserUsesPads padUser;
    TestServer server;
    const DhClient others("ffdhe2048");
    const DhClient page("ffdhe3072");
    const GateClosed gate;
    harvox::testing::ChildProgram other(othersAgreements(server.port(), others.startBody("Base16")),
                                        collectingOutput());
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return gCheckGate.inside(2048) > 0; }));
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return serverReadAll(server.port(), kOthersAgreements); }));

    // Root's page, while the other user's agreements are in the check or
    // wait for a turn: a plain start is answered, and its own agreement
    // comes into the check.
    StreamClient plain(server.port());
    EXPECT_EQ("{\"start\":{\"version\":[1,0]}}", plain.post("/capture/start", "{}"));
    StreamClient encrypted(server.port());
    ASSERT_TRUE(encrypted.sendPost("/capture/start", page.startBody("Base16")));
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return gCheckGate.inside(3072) == 1; }));
    EXPECT_LE(gCheckGate.mostInside(2048), static_cast<int>(kAgreementsPerUser));

    gCheckGate.open();
    EXPECT_EQ(0u, encrypted.readPlain().find("{\"start\":{\"version\":[1,0],\"B\":\""));
    // Those that waited for a turn had theirs.
    const harvox::testing::ChildOutcome outcome = other.finish();
    EXPECT_EQ(0, outcome.exitCode);
    EXPECT_EQ(static_cast<size_t>(kOthersAgreements), count(outcome.out, "\"B\":\"")) << outcome.out;
    EXPECT_LE(gCheckGate.mostInside(2048), static_cast<int>(kAgreementsPerUser));
}

// Many starts of one user at once, each on a connection of its own, while
// his turns are held at the gate: those waiting for a turn hold no thread
// of the server, and once the gate opens every one agrees and is answered.
constexpr int kWaitingStarts = 100;
// Threads beyond those the server ran before: the serving threads that
// take the place of those held at the gate, the turns' timer, and a few
// that were serving when they were counted.
constexpr int kThreadMargin = 16;

TEST(AgreementTurns, StartsWaitingForATurnHoldNoThread)
{
    TestServer server;
    const DhClient page("ffdhe2048");
    StreamClient first(server.port());
    ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", first.post("/capture/start", "{}"));
    const int threadsBefore = countThreads();

    const GateClosed gate;
    std::vector<std::unique_ptr<StreamClient>> starts;
    for (int i = 0; i < kWaitingStarts; ++i) {
        starts.push_back(std::make_unique<StreamClient>(server.port()));
        ASSERT_TRUE(starts.back()->sendPost("/capture/start", page.startBody("Base16")));
    }
    ASSERT_TRUE(harvox::testing::waitUntil(
        [&] { return gCheckGate.inside(2048) == static_cast<int>(kAgreementsPerUser); }));
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return serverReadAll(server.port(), kWaitingStarts + 1); }));
    // A loaded machine's passing burst of serving threads settles; threads
    // held by waiting starts would not.
    int threadsDuring = countThreads();
    harvox::testing::waitUntil([&] { return (threadsDuring = countThreads()) < threadsBefore + kThreadMargin; });
    EXPECT_LT(threadsDuring, threadsBefore + kThreadMargin) << threadsBefore << " threads before";

    gCheckGate.open();
    for (const std::unique_ptr<StreamClient>& start : starts)
        EXPECT_EQ(0u, start->readPlain().find("{\"start\":{\"version\":[1,0],\"B\":\""));
    EXPECT_LE(gCheckGate.mostInside(2048), static_cast<int>(kAgreementsPerUser));
}

}  // namespace
