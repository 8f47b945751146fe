#pragma once
// Small helpers of the program entry that the roles share.

// Writes the usage text to standard error and ends the process with exit
// code 1.
[[noreturn]] void printUsage();

// Prepares the process for sockets once; null on success, else the text
// "cannot initialize WinSock".
const char* startWinSock();
