// Random mutations of configuration texts: loading and reading them never
// crashes, whatever the bytes (run under the sanitizers).
#include "platform/testing/round_budget.h"
#include "utility/config/kvconfig.h"
#include "utility/testing/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

// Starting texts for the mutations. Between them they hold sections, the empty section name,
// references, nested brackets, comments, continuations, escaped separators, a byte order mark and
// CRLF line ends.
const char* const kSeeds[] = {
    "a = 1\nb = a + 2\n[S]\nc = (b << 2) | 0x10\nlist = 1;b;text\n",
    "# comment\nkey = value \\# kept\npath = C:\\dir\\file\ncont = 1, \\\n2\n[Other]\nx = [S]c * -3\n",
    "[S]\nself = self\ndeep = ((((((1))))))\ndiv = 7 / (a - 1)\ns = $ff ^ ~x1F\n[]\nz = {1}\n",
    "\xef\xbb\xbf"
    "k = v\r\n\r\n[A]\r\nb = 5 >> 1\r\nl = \\;;  x ; \\\r\n y\r\n",
};
// Mostly characters with a meaning in the syntax, so that edits often hit the parser's decisions
// rather than plain text.
const char kAlphabet[] = "[]=#\\;\n\r ()x$<>-~{}+*/&^|0123456789abAB._\t\xef\xbb\xbf\xff\xfe";
const char* const kKeys[] = {"a", "b", "c", "list", "x", "self", "deep", "div", "s", "z", "k", "l", "[S]c",
                             "[A]b", "[Other]x", "cont", "path", "key", "", "[", "[]z"};

// Applies one to eight random edits. No edit can bring in a zero byte, so c_str() later hands over
// the whole mutated text.
std::string mutated(std::mt19937& random, const std::string& seed)
{
    std::string text = seed;
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < edits; ++i) {
        // The position may equal the size, which is valid for an insertion; replacing and erasing
        // check for it first.
        const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        // A quarter of the characters are arbitrary bytes from 1 to 255. The rest come from the
        // alphabet, where the - 1 leaves out the closing zero.
        const char c = random() % 4 == 0 ? static_cast<char>(1 + random() % 255)
                                         : kAlphabet[random() % (sizeof kAlphabet - 1)];
        switch (random() % 5) {
        case 0:
            text.insert(at, 1, c);
            break;
        case 1:
            if (at < text.size()) {
                text[at] = c;
            }
            break;
        case 2:
            if (at < text.size()) {
                text.erase(at, 1 + random() % 8);
            }
            break;
        case 3:
            // substr makes a copy first, so the text can be inserted into itself.
            text.insert(at, text.substr(random() % (text.size() + 1), random() % 40));
            break;
        default:
            text.insert(at, std::string(1 + random() % 120, c));
            break;
        }
    }
    return text;
}

// Calls the getters for each key and ignores their results, since failing is allowed here and
// crashing is not. The buffers of 4 and 512 bytes reach both the refusal and the copy in getstr.
void readEverything(ConfigData* data, std::mt19937& random)
{
    for (const char* key : kKeys) {
        int value = 0;
        getint(data, key, &value);
        char small[4];
        char large[512];
        getstr(data, key, small, sizeof small);
        getstr(data, key, large, sizeof large);
        char* copy = nullptr;
        unsigned length = 0;
        if (getlongstr(data, key, &copy, &length) == 0) {
            cfg_freestr(copy);
        }
        // getlist reads the wanted type from the first byte of each destination: 2 for an int, 1
        // for a byte, 8 for a string. If no string is stored, text keeps the value 8, which
        // cfg_freestr ignores.
        int number = 2;
        unsigned char byte = 1;
        char* text = reinterpret_cast<char*>(8);
        getlist(data, key, 3, &number, &text, &byte);
        cfg_freestr(text);
    }
    const char* sections[] = {"S", "A", "Other", "", "missing"};
    cfg_setsection(data, sections[random() % 5]);
}

TEST(ConfigFuzz, MutatedTextsLoadOrFailCleanly)
{
    // The fixed seed gives the same sequence of mutations in each run.
    std::mt19937 random(20261214);
    const std::string folder = utility_test::makeTempFolder();
    const std::string path = folder + "/fuzz.ini";
    const harvox::testing::RoundBudget budget(100, 20000, std::chrono::seconds(3));
    int loaded = 0;
    int rounds = 0;
    for (; budget.more(rounds); ++rounds) {
        const std::string text = mutated(random, kSeeds[random() % (sizeof kSeeds / sizeof kSeeds[0])]);
        ConfigData* data = nullptr;
        int result = 0;
        // Every tenth round, starting with the first, loads through a file; the others load from
        // memory.
        if (rounds % 10 == 0) {
            utility_test::writeFile(path, text);
            result = cfg_intinit(&data, path.c_str(), 1);
        } else {
            result = cfg_initstr(&data, text.c_str());
        }
        EXPECT_TRUE(result == 0 || result == -2 || result == -4) << result;
        if (result == 0) {
            ++loaded;
            readEverything(data, random);
        }
        cfg_free(&data);
    }
    utility_test::removeTree(folder);
    RecordProperty("rounds", rounds);
    RecordProperty("loaded", loaded);
    EXPECT_GT(rounds, 100);
    // More than half of the texts must load, or the getters would hardly be exercised.
    EXPECT_GT(loaded, rounds / 2);
}

}  // namespace
