#pragma once
// The model number of a pad's name: the first seven characters decide.
#include <string>

// 1 "STU-300", 2 "STU-430", 3 "STU-500", 4 "STU-520", 5 "STU-530",
// 6 "STU-540"; 0 for any other name (also one under seven characters).
int decodeModelName(const std::string& name);
