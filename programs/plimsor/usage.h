#pragma once
// The usage text of the test tool.

// Writes the usage text to standard error and ends the process with exit
// code 1.
[[noreturn]] void testUsage();
// Writes the usage text, what each option does and the configuration keys to
// standard output.
void testHelp();
