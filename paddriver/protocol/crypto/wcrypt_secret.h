#pragma once
// The pass phrase of a stored host key: a secret of this installation, one
// per registry root, kept beside the root's file of the registry store
// ("HKLM.pad-secret", "HKCU-<uid>.pad-secret"): 32 random printable bytes
// (0x21 to 0x7E; no zero byte and no line end, so OpenSSL takes the file as
// a pass phrase), mode 0600.
//
// A secret file is never followed through a link, must be a regular file of
// exactly such 32 bytes that only its owner may read or write, and a process
// running as root refuses one (or a folder) that platform/files/trusted_file.h
// refuses. Refusals are logged.
#include <string>

namespace WCrypt {

constexpr size_t kSecretLength = 32;

// "<store>/HKLM.pad-secret" for HX_REG_LOCAL_MACHINE, else the current
// user's.
std::string secretPath(int root);

// The root's secret when its file exists and is accepted.
bool readSecret(int root, std::string& secret);

// The same; a missing file is made first. Two processes that make it at the
// same time end with the same secret: the file appears whole (written under
// a name of its own, then linked, never replacing anything). A secret that
// other users may read (a copy of mode 0644, say), and that is otherwise
// this root's own, is replaced by a new one the same way (renamed over it):
// what was stored under the old one is made anew.
bool readOrCreateSecret(int root, std::string& secret);

}  // namespace WCrypt
