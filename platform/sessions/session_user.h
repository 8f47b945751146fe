#pragma once
// The user a session number stands for, and back: a session is its user's
// id plus 1 (see process_session.h), so the worker of session n must run as
// user n-1.
#include <cstdint>

namespace harvox::platform {

// The user id of the session; -1 for session 0, which has none.
long sessionUser(uint32_t session);
// The session of the user.
uint32_t userSession(uint32_t user);

}  // namespace harvox::platform
