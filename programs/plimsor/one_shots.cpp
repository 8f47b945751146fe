/*
 * Checks PadEntryOptions documents and converts between XML and JSON, one file per run. Each
 * command reads its last argument completely into memory, parses it and writes any result to
 * standard output. The final flush decides between exit codes 0 and 2, because buffered output can
 * still fail there. Errors in a document are returned as 2, while unreadable files end the process
 * at once.
 */
#include "programs/plimsor/one_shots.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "connector/common/json_text.h"
#include "connector/dialogs/peo/convert_xml.h"
#include "connector/dialogs/peo/pad_entry_options.h"
#include "foundation/json/json_writer.h"
#include "foundation/stream/file_output_stream.h"
#include "foundation/xml/json_to_xml.h"
#include "programs/plimsor/usage.h"

using namespace de::quorvel::nubex;

namespace {

int failWith(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    return 2;
}

// The file named by the last argument, which must end the command line.
// The parsers take at most 2^31 - 1 bytes.
std::string readLastArgument(CmdLine& line)
{
    const char* path = line.getArgument();
    // Comes before the read, so a surplus argument gives the usage text even when the file is
    // missing.
    line.end();
    std::string text;
    readFile(path, &text);
    // Callers cast the size to int, which would overflow beyond this limit.
    if (text.size() > INT_MAX) {
        std::fprintf(stderr, "%s: file too large\n", path);
        std::exit(2);
    }
    return text;
}

}  // namespace

void readFile(const char* path, std::string* text)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::perror(path);
        std::exit(2);
    }
    char buffer[65536];
    size_t n;
    // fread returns 0 at the end of the file and on an error alike; ferror below tells them apart.
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text->append(buffer, n);
    if (std::ferror(file)) {
        std::perror(path);
        std::exit(2);
    }
    std::fclose(file);
}

int flushStandardOutput()
{
    try {
        FileOutputStream(stdout).flush();
    } catch (const IOError& e) {
        return failWith(e.what());
    }
    return 0;
}

int checkPadEntryOptions(CmdLine& line)
{
    const std::string text = readLastArgument(line);
    peo::PadEntryOptions options;
    if (!options.parse(text.data(), static_cast<int>(text.size())))
        return failWith(options.getErrorText());
    return 0;
}

int convertJsonFileToXml(CmdLine& line)
{
    const std::string text = readLastArgument(line);
    std::unique_ptr<JsonValue> value;
    try {
        value.reset(parseJsonText(text.data(), text.size()));
    } catch (const std::exception& e) {
        return failWith(e.what());
    }
    FileOutputStream output(stdout);
    std::string errorText;
    // Writes while it converts, so a failure can leave the beginning of the XML on standard
    // output.
    if (!jsonToXml(*value, output, &errorText))
        return failWith(errorText);
    return flushStandardOutput();
}

int convertXmlFileToJson(CmdLine& line)
{
    bool convertImages = false;
    while (const char* option = line.getOption()) {
        if (std::strcmp(option, "-c") != 0)
            testUsage();
        convertImages = true;
    }
    const std::string text = readLastArgument(line);
    std::string errorText;
    const std::unique_ptr<JsonValue> value(
        convertXmlToJson(text.data(), static_cast<int>(text.size()), convertImages, &errorText));
    if (!value)
        return failWith(errorText);
    // Covers failed writes too, which then give exit code 2 instead of an uncaught exception.
    try {
        FileOutputStream output(stdout);
        JsonWriter(output, 0).write(*value);
    } catch (const std::exception& e) {
        return failWith(e.what());
    }
    return flushStandardOutput();
}
