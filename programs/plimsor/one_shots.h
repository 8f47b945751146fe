#pragma once
// The one-shot functions of the test tool, after their option: each takes
// its own arguments from the command line and returns the exit code (0 done,
// 2 failed with the error on standard error). A command-line error throws
// CmdLineError.
#include <string>

#include "foundation/base/cmd_line.h"

// Appends the whole file to *text; a file that cannot be read ends the
// process with perror and exit code 2.
void readFile(const char* path, std::string* text);
// Flushes standard output: 0, or 2 with the error on standard error, so
// that output that never arrived is no success.
int flushStandardOutput();

// "-peo FILE": checks a PadEntryOptions document.
int checkPadEntryOptions(de::quorvel::nubex::CmdLine& line);
// "-j2x FILE": JSON to XML on standard output.
int convertJsonFileToXml(de::quorvel::nubex::CmdLine& line);
// "-x2j [-c] FILE": XML to JSON on standard output; any option other than
// "-c" gives the usage text.
int convertXmlFileToJson(de::quorvel::nubex::CmdLine& line);
