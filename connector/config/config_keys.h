#pragma once
// The keys of the configuration that the programs take on their command
// line (or that the installed service keeps), with what each one sets: the
// one list that the split of an inline configuration and the programs' help
// texts read.
#include <cstddef>
#include <string>

enum class KeyGroup {
    kPort,    // the port of the TCP front end
    kServer,  // a key of the capture server
    kMock,    // a key of the mock devices: any of them selects the mock devices
};

// Where a key may be given.
enum class KeyForms {
    kInlineAndFile,
    kInlineOnly,
    kFileOnly,
};

struct ConfigKey {
    const char* name;
    KeyGroup group;
    KeyForms forms;
    const char* value;  // the value as the help shows it ("S", "FILE", "0|1")
    const char* help;   // what it sets, with its default in brackets
};

extern const ConfigKey kConfigKeys[];
extern const size_t kConfigKeyCount;

// The help of the configuration: the two forms, the sections of a file and
// every key, each line ended by a line feed.
std::string configurationHelp();
// The keys of a group, one line each: "  name=VALUE   what it sets [default]".
std::string configKeyLines(KeyGroup group);
