#include "connector/common/plugin_process.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/services/child_process.h"
#include "platform/base/error_numbers.h"
#include "platform/threads/poll_wait.h"
#include "platform/threads/ticks.h"
#include "platform/files/checked_file.h"
#include "platform/files/trusted_file.h"

using harvox::platform::ChildProcess;
using harvox::platform::WaitItem;

namespace {

// How long a program whose output has ended may take to exit.
const int kExitTimeoutMs = 2000;
const size_t kReadPiece = 4096;

std::string callFailed(const char* call, unsigned long error)
{
    return std::string(call) + "() failed, error " + std::to_string(error);
}

// The error a start gets for a program that cannot be opened or checked:
// what starting it by its name gave, 5 for a file that may not be run.
unsigned long openFailure(int error)
{
    return error == EISDIR || error == ENODEV ? harvox::platform::errorFromErrno(EACCES)
                                              : harvox::platform::errorFromErrno(error);
}

void closeDescriptor(int* descriptor)
{
    if (*descriptor >= 0) {
        ::close(*descriptor);
        *descriptor = -1;
    }
}

// The exchange with a started program: writes its input and reads its
// output at the same time until both are done.
class Exchange {
public:
    Exchange(ChildProcess& child, const std::string& input, std::string* output, const PluginLimits& limits)
        : mChild(child), mInput(input), mOutput(output), mLimits(limits)
    {
    }

    // False with *errorText.
    bool run(std::string* errorText)
    {
        if (mInput.empty())
            closeDescriptor(&mChild.input);
        const uint32_t start = harvox::platform::tickCount();
        while (mChild.input >= 0 || mChild.output >= 0) {
            WaitItem items[2];
            size_t count = 0;
            if (mChild.input >= 0)
                items[count++] = {mChild.input, harvox::platform::kWaitWritable, 0};
            if (mChild.output >= 0)
                items[count++] = {mChild.output, harvox::platform::kWaitReadable, 0};
            int timeoutMs = -1;
            if (mLimits.outputTimeoutMs >= 0) {
                const uint32_t elapsed = harvox::platform::tickCount() - start;
                if (elapsed >= static_cast<uint32_t>(mLimits.outputTimeoutMs)) {
                    *errorText = "plugin did not end its output in time";
                    return false;
                }
                timeoutMs = mLimits.outputTimeoutMs - static_cast<int>(elapsed);
            }
            const int ready = harvox::platform::waitForAny(items, count, timeoutMs);
            if (ready < 0) {
                *errorText = callFailed("WaitForMultipleObjects", harvox::platform::errorFromErrno(errno));
                return false;
            }
            for (size_t i = 0; i < count; ++i) {
                if (items[i].found == 0)
                    continue;
                const bool ok = items[i].descriptor == mChild.input ? writeSome(errorText) : readSome(errorText);
                if (!ok)
                    return false;
            }
        }
        return true;
    }

private:
    bool writeSome(std::string* errorText)
    {
        const ssize_t sent = send(mChild.input, mInput.data() + mWritten, mInput.size() - mWritten,
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return true;
            *errorText = callFailed("WriteFile", harvox::platform::errorFromErrno(errno));
            return false;
        }
        if (sent == 0) {
            *errorText = "WriteFile(): no progress";
            return false;
        }
        mWritten += static_cast<size_t>(sent);
        // The end of the input tells the program that the request is whole.
        if (mWritten == mInput.size())
            closeDescriptor(&mChild.input);
        return true;
    }

    bool readSome(std::string* errorText)
    {
        char piece[kReadPiece];
        const ssize_t got = ::read(mChild.output, piece, sizeof piece);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return true;
            *errorText = callFailed("ReadFile", harvox::platform::errorFromErrno(errno));
            return false;
        }
        if (got == 0) {
            closeDescriptor(&mChild.output);
            return true;
        }
        if (mOutput->size() + static_cast<size_t>(got) > mLimits.maxOutput) {
            *errorText = "plugin output is too long";
            return false;
        }
        mOutput->append(piece, static_cast<size_t>(got));
        return true;
    }

    ChildProcess& mChild;
    const std::string& mInput;
    std::string* mOutput;
    const PluginLimits& mLimits;
    size_t mWritten = 0;
};

}  // namespace

bool runPlugin(const std::string& program, const std::vector<std::string>& arguments, bool hideWindow,
               const std::string& input, std::string* output, std::string* errorText,
               const PluginLimits& limits)
{
    output->clear();
    errorText->clear();
    // The program is opened once, checked as a setting file is (run as root:
    // a file of root's that nobody else may change, in folders only root may
    // change, reached by no link of another user), and that very file is
    // started: whatever its name leads to by then does not matter.
    const harvox::platform::Descriptor file(
        harvox::platform::openSettingFile(program.c_str(), -1, O_RDONLY));
    if (!file.valid()) {
        *errorText = callFailed("CreateProcess", openFailure(errno));
        return false;
    }
    ChildProcess child;
    const char* failedCall = nullptr;
    const unsigned long error = harvox::platform::startChildProcessFrom(file.get(), program, arguments, hideWindow,
                                                                       &child, &failedCall);
    if (error != 0) {
        *errorText = callFailed(failedCall, error);
        return false;
    }
    bool ok = Exchange(child, input, output, limits).run(errorText);
    closeDescriptor(&child.input);
    closeDescriptor(&child.output);
    if (ok)
        harvox::platform::waitChildExit(child.processId, kExitTimeoutMs);
    // Ends the program if it is still running, and everything it started.
    harvox::platform::endChildProcessGroup(child.processId);
    if (!ok)
        output->clear();
    return ok;
}
