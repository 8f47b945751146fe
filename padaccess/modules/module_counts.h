#pragma once
// Process-wide use counts of driver modules by name (compared exactly),
// shared by every binding and module loader of the layer.
#include <string>

namespace harvox::padaccess {

// The count of the name becomes 1 when new, else grows by 1.
void IncrementModulCount(const std::string& name);
// Drops the count by 1 and returns it; a name never counted returns 1 and a
// count at 0 or below is left as it is (both logged).
int DecrementModulCount(const std::string& name);

}  // namespace harvox::padaccess
