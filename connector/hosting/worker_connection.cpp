/*
 * Finds running session workers by the names of their pipes and opens one worker's pipe as a
 * client. The listing keeps the names that the parser accepts and drops the rest. Connecting goes
 * the other way: it builds the name from the session number and hands it to the platform together
 * with that session's user.
 */
#include "connector/hosting/worker_connection.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "connector/hosting/worker_pipe.h"
#include "platform/base/error_numbers.h"
#include "platform/net/local_pipe.h"
#include "platform/sessions/session_user.h"

namespace {

const char kWorkerPrefix[] = "Orvak3\\Session\\";

}  // namespace

bool parseWorkerPipeName(const std::string& name, uint32_t* session)
{
    const size_t prefixLength = std::strlen(kWorkerPrefix);
    // A name that is only the prefix has no session number and fails here. Every failure leaves
    // *session unwritten.
    if (name.size() <= prefixLength || strncasecmp(name.c_str(), kWorkerPrefix, prefixLength) != 0)
        return false;
    uint64_t value = 0;
    for (size_t i = prefixLength; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
        value = value * 10 + static_cast<unsigned>(name[i] - '0');
        // Tested after each digit, so value is below 2^32 before the next multiplication and 64
        // bits suffice however long the name is: 4294967295 passes, 4294967296 fails.
        if (value > UINT32_MAX)
            return false;
    }
    *session = static_cast<uint32_t>(value);
    return true;
}

std::vector<uint32_t> listSessionWorkers()
{
    std::vector<uint32_t> sessions;
    for (const std::string& name : harvox::platform::listPipes("Orvak3")) {
        uint32_t session = 0;
        if (parseWorkerPipeName(name, &session))
            sessions.push_back(session);
    }
    return sessions;
}

bool connectWorkerPipe(Logger* logger, uint32_t session, std::unique_ptr<WindowsHandleConnection>* kept,
                       std::string* errorText)
{
    unsigned long error = 0;
    const int handle = harvox::platform::openPipe(getWorkerPipeName(session).c_str(),
                                                  harvox::platform::sessionUser(session), &error);
    if (handle < 0) {
        // A pipe served by somebody else is as good as no worker.
        if (error == HX_ERROR_FILE_NOT_FOUND || error == HX_ERROR_ACCESS_DENIED)
            *errorText = "worker " + std::to_string(session) + " not reachable";
        else
            *errorText = "CreateFile() failed, error " + std::to_string(error);
        logger->log(errorText->c_str());
        return false;
    }
    // Reached only with an open pipe, so a failed attempt leaves the caller's earlier connection
    // in place.
    kept->reset(new WindowsHandleConnection(logger, handle, true));
    return true;
}
