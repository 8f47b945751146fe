/*
 * Works out which group may use pads and whether a process or a user belongs to it. The name comes
 * from the environment or the default, is turned into an id, and both membership checks compare
 * against that id after letting root through. Nothing is cached, so a changed setting counts from
 * the next call.
 */
#include "platform/sessions/pad_group.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace harvox::platform {

namespace {

const char kGroupVariable[] = "HARVOX_PAD_GROUP";
const char kDefaultGroup[] = "plugdev";
// Buffers of the user database's reentrant calls.
constexpr size_t kEntryBuffer = 16384;

bool isNumber(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string padGroupName()
{
    const char* configured = std::getenv(kGroupVariable);
    return configured != nullptr && configured[0] != '\0' ? configured : kDefaultGroup;
}

gid_t padGroupId()
{
    const std::string name = padGroupName();
    // Digits are taken as the id itself without a lookup, so "4711" gives 4711 even if no such
    // group exists.
    if (isNumber(name)) {
        return static_cast<gid_t>(std::strtoul(name.c_str(), nullptr, 10));
    }
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(kEntryBuffer);
    if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return 0;
    }
    return found->gr_gid;
}

bool mayUsePads()
{
    if (geteuid() == 0) {
        return true;
    }
    const gid_t pads = padGroupId();
    // Checked separately because getgroups need not include the effective group.
    if (getegid() == pads) {
        return true;
    }
    const int count = getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, pads) != groups.begin() + got;
}

bool userMayUsePads(uid_t user)
{
    if (user == 0) {
        return true;
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(kEntryBuffer);
    // The entry's strings lie in buffer, which must therefore outlive the uses of pw_name below.
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    const gid_t pads = padGroupId();
    if (found->pw_gid == pads) {
        return true;
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When 64 entries are too few, the call fails and sets count to the number needed, so a second
    // call with the enlarged vector can succeed.
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    return std::find(groups.begin(), groups.begin() + count, pads) != groups.begin() + count;
}

}  // namespace harvox::platform
