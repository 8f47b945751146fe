#pragma once
// OutputDebugStringA in place of the debugger's output: each text becomes
// one line (a line feed is added unless the text ends with one), written in
// one piece to the file that HARVOX_DEBUG_OUTPUT names (appended, created
// 0600), else to the standard error stream.
namespace harvox::platform {

void outputDebugString(const char* text);

}  // namespace harvox::platform
