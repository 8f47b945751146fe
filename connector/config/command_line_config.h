#pragma once
// Splitting the configuration string of the command line (or of the
// installed service) into the server keys, the mock-device keys and the
// port.
#include <string>
#include <vector>

// The keys that an inline configuration passes to the server configuration.
bool isServerKey(const std::string& key);
// The keys of the mock devices that an inline configuration accepts.
bool isMockKey(const std::string& key);

// On success: *serverText and *mockText hold the pairs (as written, escapes
// kept) or the file name, *port the port (6613 unless configured). A file's
// sections that nothing reads add a warning each (naming the file, the line
// and the section) to *warnings when it is given.
bool parseCommandLineConfiguration(const std::string& text, std::string* serverText,
                                   std::string* mockText, int* port, std::string* errorText,
                                   std::vector<std::string>* warnings = nullptr);
