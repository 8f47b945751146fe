#pragma once
// The user a session number stands for: a session is its user's id plus 1
// (see process_session.h), so the worker of session n must run as user n-1.
#include <cstdint>

namespace harvox::platform {

// The user id of the session; -1 for session 0, which has none.
long sessionUser(uint32_t session);

}  // namespace harvox::platform
