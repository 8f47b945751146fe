/*
 * Looks the session number up in an environment variable reread at each call.
 */
#include "platform/sessions/ica_session.h"

#include <cstdlib>
#include <sstream>

namespace harvox::platform {

bool queryIcaSession(uint32_t session, bool* ica, std::string* errorText)
{
    errorText->clear();
    *ica = false;
    const char* marked = std::getenv("HARVOX_ICA_SESSIONS");
    if (marked == nullptr)
        return true;
    std::istringstream list(marked);
    std::string item;
    while (std::getline(list, item, ',')) {
        // Compared as whole text, spaces included: in "2, 13" the item " 13" does not mark session
        // 13.
        if (item == std::to_string(session))
            *ica = true;
    }
    return true;
}

}  // namespace harvox::platform
