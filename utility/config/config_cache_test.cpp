// Files loaded again: parsed once while their bytes stay the same, and what
// every handle answers is the file as it is now.
#include "utility/config/config_cache.h"
#include "utility/config/kvconfig.h"
#include "utility/testing/loaded_config.h"

#include "platform/testing/temporary_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A file loaded through its path.
class LoadedFile : public utility_test::LoadedConfig {
public:
    explicit LoadedFile(const std::string& path) : LoadedConfig(File{path}) {}
};

// GoogleTest builds a new fixture object for each test, but the cache and its parse counter live
// as long as the process. The tests therefore compare differences of the counter, not its value.
class ConfigCache : public ::testing::Test {
protected:
    harvox::testing::TemporaryFolder folder_{"config_cache"};
};

TEST_F(ConfigCache, HandlesOfAnUnchangedFileShareOneParseAndKeepTheirOwnSection)
{
    const std::string path = folder_.write("Tablet.ini", "key = global\n[One]\nkey = one\n[Two]\nkey = two\n");
    const unsigned long before = utility::configFilesParsed();
    LoadedFile first(path);
    // Held by pointer so that this handle can be freed in the middle of the test while the first
    // stays in use.
    auto second = std::make_unique<LoadedFile>(path);
    ASSERT_EQ(first.result(), 0);
    ASSERT_EQ(second->result(), 0);
    EXPECT_EQ(utility::configFilesParsed() - before, 1u);

    // Both handles share one image, so a section chosen in one must not move the other. "two"
    // finds [Two] because section names are compared without case.
    ASSERT_EQ(cfg_setsection(first.data(), "One"), 0);
    ASSERT_EQ(cfg_setsection(second->data(), "two"), 0);
    EXPECT_EQ(first.value("key"), "one");
    EXPECT_EQ(second->value("key"), "two");
    // Empty brackets reach the global section although the handle's current section is One.
    EXPECT_EQ(first.value("[]key"), "global");

    // A handle freed leaves the others whole.
    second.reset();
    EXPECT_EQ(first.value("KEY"), "one");
    // A cache hit still gives a fresh handle: it starts in the global section, not in one chosen
    // by an earlier handle.
    LoadedFile third(path);
    EXPECT_EQ(third.value("key"), "global");
    EXPECT_EQ(utility::configFilesParsed() - before, 1u);
}

TEST_F(ConfigCache, AChangedFileIsParsedAgainWhateverItsSizeAndTimes)
{
    const std::string path = folder_.write("Tablet.ini", "[WTAVRINE]\nUSBPad = 2\n");
    LoadedFile old(path);
    ASSERT_EQ(cfg_setsection(old.data(), "WTAVRINE"), 0);
    const struct {
        const char* bytes;
        const char* expected;
    } changes[] = {
        {"[WTAVRINE]\nUSBPad = 4\n", "4"},  // the same size, at once
        {"[WTAVRINE]\nUSBPad = 4\nPadPorts = 3\n", "4"},
        {"[WTAVRINE]\nUSBPad = 1\nPadPorts = 3\n", "1"},
    };
    // The first change keeps the length and follows at once, so neither size nor time stamp could
    // reveal it reliably; the cache compares the bytes themselves.
    for (const auto& change : changes) {
        folder_.write("Tablet.ini", change.bytes);  // the same file, rewritten
        const unsigned long before = utility::configFilesParsed();
        LoadedFile now(path);
        ASSERT_EQ(now.result(), 0) << change.bytes;
        ASSERT_EQ(cfg_setsection(now.data(), "WTAVRINE"), 0);
        EXPECT_EQ(now.value("USBPad"), change.expected) << change.bytes;
        EXPECT_EQ(utility::configFilesParsed() - before, 1u) << change.bytes;
    }
    // What was loaded before the changes answers as it did.
    EXPECT_EQ(old.value("USBPad"), "2");
    // PadPorts exists only in the later contents. The old handle holds its own reference to its
    // image, which outlives the replacement of the cache entry.
    EXPECT_EQ(old.value("PadPorts"), "(none)");
}

TEST_F(ConfigCache, AFileThatCannotBeLoadedIsNotKept)
{
    // A section name holds at most 79 characters; 80 make the load fail with -4.
    const std::string path = folder_.write("Tablet.ini", "[" + std::string(80, 'S') + "]\nkey = 1\n");
    // The second round shows that the failure was not remembered: a cached image would leave the
    // counter unchanged.
    for (int round = 0; round < 2; ++round) {
        const unsigned long before = utility::configFilesParsed();
        ConfigData* data = nullptr;
        EXPECT_EQ(cfg_init(&data, path.c_str()), -4);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(utility::configFilesParsed() - before, 1u);
    }
}

TEST_F(ConfigCache, ThreadsLoadAndReadOneFileAtOnce)
{
    // Each section Sn holds the value n, so a read from the wrong section shows in the number
    // itself.
    std::string text = "[WTAVRINE]\nTavrineTimeout = 250\n";
    for (int i = 0; i < 200; ++i) {
        text += "[S" + std::to_string(i) + "]\nvalue = " + std::to_string(i) + "\n";
    }
    const std::string path = folder_.write("Tablet.ini", text);
    std::vector<std::thread> threads;
    // One slot per thread: no two threads write the same element, so the counts need no lock. They
    // are read only after the joins.
    std::vector<int> wrong(8, 0);
    for (size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                LoadedFile file(path);
                // Threads ask for different sections in the same round: thread 3 in round 40 takes
                // (280 + 3) % 200, section S83, and must read 83.
                const std::string section = "S" + std::to_string((round * 7 + static_cast<int>(t)) % 200);
                int value = -1;
                if (file.result() != 0 || cfg_setsection(file.data(), section.c_str()) != 0 ||
                    getint(file.data(), "value", &value) != 0 || "S" + std::to_string(value) != section) {
                    ++wrong[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
