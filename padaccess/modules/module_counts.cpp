/*
 * Keeps one map from module name to use count, which lets a caller unload a module when its last
 * user reports 0.
 */
#include "padaccess/modules/module_counts.h"

#include <map>

#include "utility/lprintf.h"

namespace harvox::padaccess {

namespace {
std::map<std::string, int>& counts()
{
    // Never deleted, so counts can still be changed while other static objects are being
    // destroyed.
    static std::map<std::string, int>* const instance = new std::map<std::string, int>;
    return *instance;
}
}  // namespace

void IncrementModulCount(const std::string& name)
{
    ++counts()[name];
}

int DecrementModulCount(const std::string& name)
{
    const auto found = counts().find(name);
    if (found == counts().end()) {
        lprintf2("%s(%s): Module was not inserted in map\n", "DecrementModulCount", name.c_str());
        return 1;
    }
    if (found->second <= 0) {
        lprintf2("%s(%s): count already decremented to 0\n", "DecrementModulCount", name.c_str());
        return found->second;
    }
    return --found->second;
}

}  // namespace harvox::padaccess
