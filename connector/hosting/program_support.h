#pragma once
// Small helpers of the program entry that the roles share.
#include <string>

// Writes the usage text to standard error and ends the process with exit
// code 1.
[[noreturn]] void printUsage();

// Writes the usage text with what each command does and the configuration's
// keys to standard output and ends the process with exit code 0.
[[noreturn]] void printHelp();

// "Harvox3 3.0.2.14": the version line of the programs, without a notice.
std::string versionText();

// True for the arguments that ask for the help ("-h", "--help"), and for the
// version line ("-version", "--version").
bool isHelpOption(const char* argument);
bool isVersionOption(const char* argument);

// Prepares the process for sockets once; null on success, else the text
// "cannot initialize WinSock".
const char* startWinSock();
