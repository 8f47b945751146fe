/*
 * Converts between user ids and session numbers: user 1000 has session 1001.
 */
#include "platform/sessions/session_user.h"

namespace harvox::platform {

long sessionUser(uint32_t session)
{
    return session == 0 ? -1 : static_cast<long>(session) - 1;
}

uint32_t userSession(uint32_t user)
{
    return user + 1;
}

}  // namespace harvox::platform
