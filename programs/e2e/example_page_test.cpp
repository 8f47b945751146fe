// The example page of docs/example in headless Chromium on a simulated pad
// that scripts/run-padsim runs with the service, each test in a network
// namespace of its own; node/example_page.js clicks through the page and
// drives the processes, and this side reads the record the page showed
// back against the samples the page drew. One test puts a stand-in for
// the service in its place, which answers oddly.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "connector/testing/child_program.h"
#include "platform/testing/temporary_folder.h"
#include "programs/e2e/pad_chain.h"
#include "programs/e2e/record_check.h"

namespace {

class ExamplePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = e2e::enterOwnNetwork();
        if (!why.empty())
            GTEST_SKIP() << why;
    }

    // Runs the page's case of node/example_page.js, which must pass.
    void run(const std::string& which)
    {
        const std::string plan = "{\"case\":\"" + which + "\",\"folder\":\"" + mFolder.path() +
                                 "\",\"script\":\"" RUN_PADSIM_SCRIPT "\",\"builtTree\":\"" RUN_PADSIM_BUILT_TREE
                                 "\",\"example\":\"" EXAMPLE_PAGE_FOLDER "\"}";
        const ChildResult result = runChild({"/usr/bin/node", EXAMPLE_PAGE_SCRIPT, plan}, 280);
        EXPECT_EQ(0, result.exitCode) << result.output;
        EXPECT_NE(std::string::npos, result.output.find("1 passed, 0 failed")) << result.output;
    }

    void expectRecordHoldsTheSamples() const
    {
        e2e::expectRecordHoldsTheSamples(file("samples.txt"), file("signature.iso"));
    }

private:
    std::string file(const std::string& name) const
    {
        std::ifstream in(mFolder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    harvox::testing::TemporaryFolder mFolder{"example_page"};
};

// From the URL that run-padsim prints (its server on loopback): a service
// port where nothing listens gives the page's message; then the strokes
// are drawn while the pad signs, OK shows the record, and a second
// capture ends with Cancel and no record.
TEST_F(ExamplePage, SignsFromLoopback)
{
    run("loopback");
    expectRecordHoldsTheSamples();
}

// Over https from 192.0.2.1 in another network namespace, with a
// self-signed certificate the browser accepts and the browser's permission
// to reach loopback granted through its DevTools protocol.
TEST_F(ExamplePage, SignsOverHttpsWithTheLoopbackPermission)
{
    run("https");
    expectRecordHoldsTheSamples();
}

// The browser refuses the page's requests: over plain http from elsewhere
// (not a secure context) and over https without the permission; the page
// says which, and a start goes through once the permission is granted.
TEST_F(ExamplePage, SaysWhyTheBrowserRefuses)
{
    run("refused");
}

// Answers the service never gives (a stand-in gives them): a missing or
// wrong member, a stream that is not made of items, holds an item that is
// not JSON or breaks off, a long error text; the page says what is wrong,
// shortened, and is ready for the next capture.
TEST_F(ExamplePage, SaysWhatIsWrongWithOddAnswers)
{
    run("odd");
}

}  // namespace
