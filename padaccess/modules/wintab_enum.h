#pragma once
// The devices a Wintab-style module can reach (WTUDeviceList), for the
// enumerators of the pad classes. A module loaded for listing stays loaded
// for the life of the process; one missing at the first listing is not
// looked for again.
#include <string>
#include <vector>

namespace harvox::padaccess {

// The number of devices (descriptions and configuration texts appended in
// order), or a status: -5 the module lacks the list functions, -8 an
// exception while listing, the module's own result when 0 or less.
int enumerateWintabModule(void* loaderArgument, const std::string& modulName, std::vector<std::string>* descriptions,
                          std::vector<std::string>* configurations);

}  // namespace harvox::padaccess
