#pragma once
// Whether a user session is a Citrix ICA session. Linux has neither the
// Terminal Services query nor the Citrix library, so every session counts as
// not ICA, as the system answers when the query fails with "not found" and
// the Citrix library is not installed. HARVOX_ICA_SESSIONS, a comma-separated
// list of session numbers, marks sessions as ICA (tests of the routing).
#include <cstdint>
#include <string>

namespace harvox::platform {

// True with *ica; false with *errorText when the protocol cannot be
// determined (never here).
bool queryIcaSession(uint32_t session, bool* ica, std::string* errorText);

}  // namespace harvox::platform
