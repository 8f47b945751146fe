/*
 * Turns the text of a store file into a tree of keys and back, and settles how names compare.
 * Parsing checks header and checksum, then goes line by line: a key line selects the current node,
 * and the value lines after it add to that node. Formatting walks the tree depth first and writes
 * the same kinds of line. Sub-keys are indexed by folded name while nodes keep the spelling they
 * were made with; values stay in order and are searched one by one.
 */
#include "platform/registry/registry_tree.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "platform/text/hex_digit.h"
#include "platform/text/utf8_codec.h"

namespace harvox::platform {

namespace {

// Files of version 2 end with a line "end<TAB><checksum>" over every byte
// before it, so that a file cut short or damaged is told from a whole one;
// version 1 files (without it) are still read.
const char kHeaderVersion1[] = "harvox3-registry 1";
const char kHeader[] = "harvox3-registry 2";
// Its length, 4, stands as a plain number in stripEndMarker; change both together.
const char kEndMarker[] = "end\t";
// Counted in characters, not bytes. Applied to paths given by callers, not to names read from a
// file.
const size_t kMaxKeyNameLength = 255;

// Unicode case mapping comes from the C.UTF-8 locale, made once; without it
// only ASCII letters fold.
char32_t lowerCase(char32_t c)
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (c < 0x80 || utf8 == static_cast<locale_t>(0)) {
        return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    }
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
}

// Counts the bytes that are not continuation bytes (10xxxxxx), so C3 A9 counts once. It does not
// validate; callers need a separate check for that.
size_t utf8Length(const std::string& text)
{
    size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return count;
}

bool mustEscape(unsigned char c)
{
    // Tabs and newlines separate fields and lines, the backslash separates path components and the
    // percent sign starts an escape, so none may appear raw in a name. Bytes from 0x80 up pass
    // unchanged.
    return c < 0x21 || c == 0x7F || c == '%' || c == '\\';
}

std::string escape(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (mustEscape(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

bool unescape(const std::string& text, std::string* out)
{
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        // Two digits must follow: "%41" passes with 2 < 3, "%4" fails with 2 >= 2.
        if (i + 2 >= text.size()) {
            return false;
        }
        const int high = hexDigitValue(text[i + 1]);
        const int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        out->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

// Empty text is valid and gives empty data; an odd number of digits is refused.
bool decodeHex(const std::string& text, std::string* out)
{
    if (text.size() % 2 != 0) {
        return false;
    }
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out->push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

// Returns at least one field even for an empty line, so the parser may read fields[0] unchecked.
// Adjacent tabs give an empty field, which a default value's name needs.
std::vector<std::string> splitFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

// Finds or makes the key at the path below root.
RegistryKeyNode* makePath(RegistryKeyNode* root, const std::vector<std::string>& components)
{
    RegistryKeyNode* node = root;
    for (const std::string& component : components) {
        std::string folded;
        // The result can be ignored because parseKeyLine has already folded each component
        // successfully.
        foldRegistryName(component, &folded);
        // Inserts an empty pointer for an unknown name, filled just below. A known key keeps its
        // first spelling.
        std::unique_ptr<RegistryKeyNode>& child = node->subKeys[folded];
        if (!child) {
            child = std::make_unique<RegistryKeyNode>();
            child->name = component;
        }
        node = child.get();
    }
    return node;
}

bool parseKeyLine(const std::vector<std::string>& fields, RegistryKeyNode* root, RegistryKeyNode** current)
{
    if (fields.size() != 2) {
        return false;
    }
    std::vector<std::string> components;
    size_t start = 0;
    // An empty path skips the loop and selects the root itself; any other path leaves through the
    // break or an error.
    while (!fields[1].empty()) {
        const size_t slash = fields[1].find('\\', start);
        std::string component;
        std::string folded;
        // Splitting comes before unescaping, so a backslash inside a name, written %5C, does not
        // divide it.
        if (!unescape(fields[1].substr(start, slash - start), &component) || component.empty() ||
            !foldRegistryName(component, &folded)) {
            return false;
        }
        components.push_back(component);
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    *current = makePath(root, components);
    return true;
}

// Folded value names per key met so far in a parse: a duplicate is found
// without passing over all values of the key for each line.
using SeenValueNames = std::map<const RegistryKeyNode*, std::set<std::string>>;

bool parseValueLine(const std::vector<std::string>& fields, RegistryKeyNode* current, SeenValueNames* seen)
{
    // A value line needs a key line before it. Ten digits are enough for 4294967295; 9999999999
    // also gets past this test but fails the range check below.
    if (fields.size() != 4 || current == nullptr || fields[2].empty() ||
        fields[2].find_first_not_of("0123456789") != std::string::npos || fields[2].size() > 10) {
        return false;
    }
    const unsigned long long type = std::strtoull(fields[2].c_str(), nullptr, 10);
    RegistryValueItem item;
    if (type > 0xFFFFFFFFull || !unescape(fields[1], &item.name) || !decodeHex(fields[3], &item.data)) {
        return false;
    }
    item.type = static_cast<uint32_t>(type);
    std::string folded;
    // A name repeated within a key, even in other letter case, makes the file invalid. The set
    // belongs to the node, so a second key line for the same key does not start afresh.
    if (!foldRegistryName(item.name, &folded) || !(*seen)[current].insert(folded).second) {
        return false;
    }
    current->values.push_back(item);
    return true;
}

// path is already escaped; only the name added at each level still needs it. The root is written
// with an empty path, which parseKeyLine maps back to the root.
void formatKey(const RegistryKeyNode& node, const std::string& path, std::ostringstream& out)
{
    static const char kHex[] = "0123456789ABCDEF";
    out << "key\t" << path << '\n';
    for (const RegistryValueItem& value : node.values) {
        out << "value\t" << escape(value.name) << '\t' << value.type << '\t';
        for (const char ch : value.data) {
            const unsigned char c = static_cast<unsigned char>(ch);
            out << kHex[c >> 4] << kHex[c & 15];
        }
        out << '\n';
    }
    for (const auto& entry : node.subKeys) {
        const std::string name = escape(entry.second->name);
        formatKey(*entry.second, path.empty() ? name : path + '\\' + name, out);
    }
}

// Whether the name folds to folded. Plain ASCII names, the usual case, are
// compared letter by letter without building the folded text: stores hold
// hundreds of values, each lookup passes over them.
bool matchesFoldedName(const std::string& name, const std::string& folded)
{
    bool ascii = true;
    for (const char c : name) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (!ascii) {
        std::string other;
        return foldRegistryName(name, &other) && other == folded;
    }
    // ASCII letters fold byte for byte, so names of different length cannot match.
    if (name.size() != folded.size()) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (static_cast<char32_t>(folded[i]) != lowerCase(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// A name that is not valid UTF-8 is treated as not found.
RegistryKeyNode* RegistryKeyNode::findSubKey(const std::string& name) const
{
    std::string folded;
    if (!foldRegistryName(name, &folded)) {
        return nullptr;
    }
    const auto found = subKeys.find(folded);
    return found == subKeys.end() ? nullptr : found->second.get();
}

// An empty name folds to empty text and so finds the default value.
RegistryValueItem* RegistryKeyNode::findValue(const std::string& name)
{
    std::string folded;
    if (!foldRegistryName(name, &folded)) {
        return nullptr;
    }
    for (RegistryValueItem& value : values) {
        if (matchesFoldedName(value.name, folded)) {
            return &value;
        }
    }
    return nullptr;
}

// On failure folded holds only the part before the bad bytes and must not be used.
bool foldRegistryName(const std::string& name, std::string* folded)
{
    folded->clear();
    size_t pos = 0;
    while (pos < name.size()) {
        char32_t c = 0;
        if (!decodeUtf8(name.data(), name.size(), &pos, &c)) {
            return false;
        }
        appendUtf8(lowerCase(c), folded);
    }
    return true;
}

bool splitRegistryPath(const std::string& path, std::vector<std::string>* components)
{
    components->clear();
    if (path.empty()) {
        return true;
    }
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('\\', start);
        const std::string component = path.substr(start, slash - start);
        std::string folded;
        // Refuses empty components: for "a\" the second one starts at the end of the path and is
        // empty.
        if (component.empty() || utf8Length(component) > kMaxKeyNameLength ||
            !foldRegistryName(component, &folded)) {
            return false;
        }
        components->push_back(component);
        if (slash == std::string::npos) {
            return true;
        }
        start = slash + 1;
    }
}

namespace {

// FNV-1a, 64 bits, as 16 lower-case hex digits.
std::string checksum(const std::string& text, size_t size)
{
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ static_cast<unsigned char>(text[i])) * 0x100000001b3ULL;
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) {
        hex[static_cast<size_t>(i)] = digits[hash & 0xF];
    }
    return hex;
}

// The text without its end line when that line is there and holds the
// checksum of everything before it.
bool stripEndMarker(const std::string& text, std::string* body)
{
    // Built for its length only: 4 + 16 + 1 = 21. In a text of 100 bytes the end line starts at
    // 79, and the checksum covers bytes 0 to 78.
    const std::string ending = kEndMarker + std::string(16, '0') + '\n';
    if (text.size() < ending.size() || text[text.size() - 1] != '\n') {
        return false;
    }
    const size_t start = text.size() - ending.size();
    // The marker must begin a line; the same characters at the end of a longer line do not count.
    if ((start > 0 && text[start - 1] != '\n') || text.compare(start, 4, kEndMarker) != 0 ||
        text.compare(start + 4, 16, checksum(text, start)) != 0) {
        return false;
    }
    body->assign(text, 0, start);
    return true;
}

}  // namespace

bool parseRegistryText(const std::string& text, RegistryKeyNode* root)
{
    std::string body;
    // sizeof includes the array's NUL, which makes 19, just the 18 characters of the header plus
    // the newline.
    const bool version1 = text.compare(0, sizeof kHeaderVersion1, std::string(kHeaderVersion1) + '\n') == 0;
    if (version1) {
        body = text;
    } else if (!stripEndMarker(text, &body)) {
        return false;
    }
    std::istringstream in(body);
    std::string line;
    if (!std::getline(in, line) || line != (version1 ? kHeaderVersion1 : kHeader)) {
        return false;
    }
    // Stays null until the first key line, which is how a value line ahead of it is refused.
    RegistryKeyNode* current = nullptr;
    SeenValueNames seen;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = splitFields(line);
        const bool ok = fields[0] == "key"     ? parseKeyLine(fields, root, &current)
                        : fields[0] == "value" ? parseValueLine(fields, current, &seen)
                                               : false;
        // Lines read so far are already in root, so after a failure the caller has to discard the
        // tree.
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string formatRegistryText(const RegistryKeyNode& root)
{
    std::ostringstream out;
    out << kHeader << '\n';
    formatKey(root, std::string(), out);
    std::string text = out.str();
    // The checksum is taken before text grows, and so covers the header and every line up to the
    // end line.
    text += kEndMarker + checksum(text, text.size()) + '\n';
    return text;
}

}  // namespace harvox::platform
