#pragma once
// The commands of padimg:
//   rle HEX...            the run-length code of the bytes (8 bits per row),
//                         upper-case hex bytes separated by blanks, or
//                         "refused"
//   bmp FILE              what the BMP reader makes of the file, one
//                         "name value" line per field
//   newbmp W H HEX OUT    a 1-bit BMP of W x H with the pixel bytes (rows
//                         bottom-up, 4-byte aligned) written to OUT
// HEX: hex digits, in one or more arguments, each an even count of them.
// Exit status 0, 1 when the command failed, 2 for a wrong command line.
#include <ostream>
#include <string>
#include <vector>

int runPadimg(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
