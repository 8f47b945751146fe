#pragma once
// Whole-file access of the pad utilities.
#include <string>

// The whole file, found by the configuration-file search (cfg_findfile):
// 0 with its bytes; 0 with an empty text for a null or empty name; -1 when
// it cannot be found or read, or is refused as the configuration files are
// (utility/config/config_file.h: not a trusted regular file of bounded
// size; the text is emptied).
int readfile(const char* name, std::string& content);

// Writes the bytes into the file of that name in the log folder (GetDebugDir;
// "./" when it has none), replacing it: a new file of mode 0600 made whole
// under a name of its own and renamed into place, never over a symbolic
// link, a FIFO or (for a process that checks its setting files) a file of
// another user. 0, or -1 when there was nothing to do or the file could not
// be written.
int writefile(const char* name, const void* data, int length);
