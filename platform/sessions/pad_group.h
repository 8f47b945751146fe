#pragma once
// The group of the users who may use pads: the group that may open the pads'
// device nodes (plugdev), or the one HARVOX_PAD_GROUP names. Root and its
// members may take the pads' named locks; nobody else may (named_lock.h).
#include <sys/types.h>

#include <string>

namespace harvox::platform {

// HARVOX_PAD_GROUP (a group name or number), else "plugdev".
std::string padGroupName();

// The group's id; root's group (0) when no such group exists, so that
// only root may use pads then.
gid_t padGroupId();

// True for root and for a process with the pad group among its groups.
bool mayUsePads();

// True for root and for a user whose groups (the user database's) hold the
// pad group.
bool userMayUsePads(uid_t user);

}  // namespace harvox::platform
