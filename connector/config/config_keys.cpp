/*
 * Holds the table of configuration keys and turns it into help text. The same rows decide which
 * keys the inline split accepts, so help and parsing draw on one list. configurationHelp() joins
 * prose with the output of configKeyLines(), which picks the rows of one group in table order;
 * both use wrapped() to break their text between words.
 */
#include "connector/config/config_keys.h"

#include "connector/config/config_sections.h"

// The extern declaration in the header gives this const array external linkage; without that
// include it would be local to this file. The port has a group of its own because the split parses
// it itself instead of passing the pair on. A new server or mock row with an inline form is
// accepted by the split at once, yet takes effect only if the reader that gets the pair handles
// the key.
const ConfigKey kConfigKeys[] = {
    {"port", KeyGroup::kPort, KeyForms::kInlineAndFile, "N", "port on 127.0.0.1, 1 to 65535 [6613]"},
    {"timeout", KeyGroup::kServer, KeyForms::kInlineAndFile, "S",
     "seconds that each receive and send of a request may take [600]"},
    {"request-timeout", KeyGroup::kServer, KeyForms::kInlineAndFile, "S",
     "seconds a request that has begun may go without a byte coming in (0: no limit) [5]"},
    {"keep-alive-timeout", KeyGroup::kServer, KeyForms::kInlineAndFile, "S",
     "seconds a connection may wait for a request, its first or the next (0: no limit) [30]"},
    {"send-timeout", KeyGroup::kServer, KeyForms::kInlineAndFile, "S",
     "seconds a connection's answer may wait for its client to read; then it is closed (0: no limit) [5]"},
    {"max-connections", KeyGroup::kServer, KeyForms::kInlineAndFile, "N",
     "connections served at once, 1 to 99999, shared among the users who hold them; more wait [(the descriptor limit - 64) / 4, at most 16384]"},
    {"memory-per-user", KeyGroup::kServer, KeyForms::kInlineAndFile, "MIB",
     "MiB that one user's requests may make the service hold at once (bodies, parsed requests, answers not "
     "yet taken), 1 to 99999; a request beyond is refused, 503 [64]"},
    {"forward", KeyGroup::kServer, KeyForms::kInlineAndFile, "N",
     "relay every request to the worker of session N; a worker serves that session's pipe"},
    {"ignore-tcp-owner", KeyGroup::kServer, KeyForms::kInlineAndFile, "0|1",
     "1: never find a page's session by the process that owns its connection [0]"},
    {"session-cache-timeout", KeyGroup::kServer, KeyForms::kFileOnly, "S",
     "seconds a page's window nonce keeps its session [1200]"},
    {"content-type", KeyGroup::kServer, KeyForms::kInlineAndFile, "TEXT",
     "Content-Type of the answers [application/json]"},
    {"header", KeyGroup::kServer, KeyForms::kInlineAndFile, "NAME: VALUE",
     "one more field in every answer (repeatable)"},
    {"plugin", KeyGroup::kServer, KeyForms::kInlineOnly, "FILE",
     "the certificate provider's configuration file"},
    {"padding", KeyGroup::kServer, KeyForms::kInlineAndFile, "N",
     "fill each chunk of a capture stream with blanks to a multiple of N bytes [0]"},
    {"append", KeyGroup::kServer, KeyForms::kInlineAndFile, "0|1|2",
     "end each filled chunk with nothing, a line feed, or CR LF [0]"},
    {"flush", KeyGroup::kServer, KeyForms::kInlineAndFile, "N",
     "send a capture stream's chunks as they are made from chunk N on (0 and 1: every chunk); the head "
     "goes with the first chunk, never before it [0]"},
    {"fill-header", KeyGroup::kServer, KeyForms::kInlineAndFile, "N",
     "N \"X-Dummy\" fields in the head of a capture stream [0]"},
    {"captureWidth", KeyGroup::kMock, KeyForms::kInlineAndFile, "N", "width of the capture area [1280]"},
    {"captureHeight", KeyGroup::kMock, KeyForms::kInlineAndFile, "N", "height of the capture area [960]"},
    {"displayWidth", KeyGroup::kMock, KeyForms::kFileOnly, "N", "width of the display [640]"},
    {"displayHeight", KeyGroup::kMock, KeyForms::kFileOnly, "N", "height of the display [480]"},
    {"sampleRate", KeyGroup::kMock, KeyForms::kInlineAndFile, "N", "samples a second, 1 to 1000 [50]"},
    {"samples", KeyGroup::kMock, KeyForms::kInlineAndFile, "N",
     "points of the sine curve that each capture plays [10]"},
    {"bio", KeyGroup::kMock, KeyForms::kInlineAndFile, "FILE",
     "play the points of a stored signature instead (\"sine\": the curve)"},
};

// Counted from the array, so adding or removing a row needs no second edit.
const size_t kConfigKeyCount = sizeof kConfigKeys / sizeof kConfigKeys[0];

namespace {

// Help texts start after this many characters, and their further lines are indented by as many.
const size_t kKeyColumn = 26;
const size_t kLineWidth = 79;

// The words of the text after the line so far, wrapped at kLineWidth; the
// lines after the first begin at the indent.
std::string wrapped(std::string line, const std::string& text, size_t indent = kKeyColumn)
{
    std::string result;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(pos, end - pos);
        // The 1 stands for the blank between: 70 characters plus a word of 8 make 79 and fit,
        // while a word of 9 goes to the next line. The second test keeps a word too long for any
        // line from leaving a blank line ahead of it; such a word is put down whole.
        if (line.size() + 1 + word.size() > kLineWidth && line.size() > indent) {
            result += line + "\n";
            line.assign(indent, ' ');
        } else if (line.size() > indent) {
            // A line no longer than the indent holds no word of the text yet, so its first word
            // gets no extra blank.
            line += ' ';
        }
        line += word;
        pos = end + 1;
    }
    return result + line + "\n";
}

}  // namespace

std::string configKeyLines(KeyGroup group)
{
    std::string text;
    for (size_t i = 0; i < kConfigKeyCount; ++i) {
        const ConfigKey& key = kConfigKeys[i];
        if (key.group != group)
            continue;
        std::string line = std::string("  ") + key.name + "=" + key.value;
        // "  port=N" has 8 characters and gets 18 blanks, which makes 26. A longer prefix still
        // gets one blank, so key and help never touch.
        line.append(line.size() < kKeyColumn ? kKeyColumn - line.size() : 1, ' ');
        std::string help = key.help;
        // The note joins the help before wrapping, so it counts towards the line width.
        if (key.forms == KeyForms::kFileOnly)
            help = "(file only) " + help;
        else if (key.forms == KeyForms::kInlineOnly)
            help = "(inline only) " + help;
        text += wrapped(line, help);
    }
    return text;
}

std::string configurationHelp()
{
    using namespace config_sections;
    // The section names come from the same constants that the split compares with, so the help
    // follows a renamed section.
    const std::string forms =
        std::string("CONFIGURATION is either pairs key=value separated by ';' (quote them in a shell; "
                    "'#' takes the next character as it is) or the name of a file with the sections [") +
        kServer + "] (the port and the server keys), [" + kMockDevice + "] (the mock-device keys) and [" +
        kCertificateProvider +
        "] (program=, argument=, format=json|kv). In a file a key outside any section is an error; "
        "another section is ignored with a warning.";
    const std::string mock =
        std::string("Mock-device keys: any of them, inline or in the [") + kMockDevice +
        "] section, selects one mock device instead of the pads of this computer; a lone port= does not. "
        "A capture on it plays the sine curve (or the points of bio=), a point each 1000/sampleRate ms, "
        "then taps the dialog's OK button when the dialog has one, else it waits for its end (cancel, "
        "/capture/stop, its time-out).";
    // Each block already ends with a line feed, so one more makes an empty line between blocks.
    // The indent of 0 keeps the prose at the left margin.
    return wrapped(std::string(), forms, 0) + "\n" + configKeyLines(KeyGroup::kPort) + "\nServer keys:\n" +
           configKeyLines(KeyGroup::kServer) + "\n" + wrapped(std::string(), mock, 0) +
           configKeyLines(KeyGroup::kMock);
}
