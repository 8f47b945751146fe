// The task list of the process module: top-level windows found by title,
// and messages posted to them or the first of them activated.
#include <regex.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/windows/window_messages.h"
#include "platform/windows/window_titles.h"
#include "utility/kvprocess.h"
#include "utility/lprintf.h"

namespace {

// The values of KVTaskBlock::iTaskType, which callers of EnumFindProc pass as plain numbers; they
// must stay as they are.
enum TaskKind { kRegex = 1, kText = 2 };

// A window title as GetWindowText with a buffer of 260 bytes gives it.
constexpr size_t kMaxTitle = 259;

// The pattern must not be null; EnumFindProc checks that first. A regular expression is compiled
// for each title, so a malformed one is logged once per window and matches none.
bool titleMatches(const KVTaskBlock& block, const std::string& title)
{
    if (block.iTaskType == kText)
        return strcasecmp(title.c_str(), block.pattern) == 0;
    regex_t expression;
    // REG_NOSUB, because only the fact of a match counts; regexec therefore gets no array for
    // positions.
    int rc = regcomp(&expression, block.pattern, REG_EXTENDED | REG_NOSUB);
    if (rc == 0) {
        rc = regexec(&expression, title.c_str(), 0, nullptr, 0);
        // No match is an ordinary outcome and stays unlogged; other codes are failures of the
        // matching itself.
        if (rc != 0 && rc != REG_NOMATCH) {
            char error[128];
            regerror(rc, &expression, error, sizeof error);
            lprintf5("KVProcess.%s(): cannot regex TaskEntry %s, rc %d, %s\n", "EnumFindProc", title.c_str(), rc,
                     error);
        }
        // Only a successfully compiled expression may be freed, so this stays inside the branch.
        regfree(&expression);
        return rc == 0;
    }
    char error[128];
    regerror(rc, nullptr, error, sizeof error);
    lprintf5("KVProcess.%s(): cannot regex TaskEntry %s, rc %d, %s\n", "EnumFindProc", title.c_str(), rc, error);
    return false;
}

// The shared path of the six searches: function is the public name shown in the log, and
// EnumFindProc does the matching and counting. A null pattern or a failed listing gives 0, as does
// a search without a match; the log tells them apart.
int searchTaskList(const char* function, const char* pattern, int kind, int (*callback)(void* window, void* user),
                   void* user)
{
    std::vector<HX_HWND> windows;
    if (pattern == nullptr || !harvox::platform::listTopLevelWindows(&windows)) {
        lprintf3("KVProcess.%s(): cannot query TaskEntries\n", function);
        return 0;
    }
    KVTaskBlock block{pattern, kind, callback, user, 0};
    for (HX_HWND window : windows) {
        // With a valid block and kind, only a callback can give 0 here.
        if (EnumFindProc(window, &block) == 0)
            break;
    }
    if (block.matches == 0)
        lprintf3("KVProcess.%s(): Process TaskEntry not found\n", function);
    return block.matches;
}

// What postTo needs, handed over through user. It may live on the caller's stack, because the
// search has finished with it before returning.
struct PostRequest {
    const char* function;
    unsigned message;
};

int postTo(void* window, void* user)
{
    const PostRequest& request = *static_cast<PostRequest*>(user);
    if (hx_win_post(static_cast<HX_HWND>(window), request.message, 0, 0) == 0)
        lprintf3("KVProcess.%s(): cannot post message %u to TaskEntry 0x%p, rc %u\n", request.function, request.message,
                 window, hx_win_last_error());
    // Goes on even after a failed post, so that the remaining matches are reached; the failed
    // window stays counted.
    return 1;
}

int activate(void* window, void*)
{
    const HX_HWND handle = static_cast<HX_HWND>(window);
    hx_win_set_foreground(handle);
    hx_win_set_active(handle);
    hx_win_set_focus(handle);
    // Ends the search, so only the first match is activated.
    return 0;
}

}  // namespace

extern "C" int EnumFindProc(void* window, KVTaskBlock* block)
{
    if (block == nullptr) {
        lprintf1("OsHdr.%s() illegal Parameter pTaskBlock\n", "EnumFindProc");
        return 0;
    }
    if (block->iTaskType != kRegex && block->iTaskType != kText) {
        lprintf1("OsHdr.%s() illegal Parameter pTaskBlock->iTaskType(%d)\n", "EnumFindProc", block->iTaskType);
        return 0;
    }
    std::string title;
    if (!harvox::platform::windowTitle(static_cast<HX_HWND>(window), &title)) {
        lprintf3("OsHdr.%s() hwnd not a hwnd\n", "EnumFindProc");
        return 1;
    }
    // A title of 300 bytes is compared by its first 259, so "$" in an expression matches at the
    // cut.
    if (title.size() > kMaxTitle)
        title.resize(kMaxTitle);
    if (block->pattern == nullptr || !titleMatches(*block, title))
        return 1;
    // Counted before the callback runs, so a match whose callback stops the search is included.
    ++block->matches;
    return block->callback != nullptr ? block->callback(window, block->user) : 1;
}

extern "C" int FindTaskListEntryString(const char* title, int (*callback)(void* window, void* user), void* user)
{
    return searchTaskList("FindTaskListEntryString", title, kText, callback, user);
}

extern "C" int FindTaskListEntryRegex(const char* pattern, int (*callback)(void* window, void* user), void* user)
{
    return searchTaskList("FindTaskListEntryRegex", pattern, kRegex, callback, user);
}

extern "C" int PostTaskListEntryString(const char* title, unsigned message)
{
    PostRequest request{"PostTaskListEntryString", message};
    return searchTaskList(request.function, title, kText, postTo, &request);
}

extern "C" int PostTaskListEntryRegex(const char* pattern, unsigned message)
{
    PostRequest request{"PostTaskListEntryRegex", message};
    return searchTaskList(request.function, pattern, kRegex, postTo, &request);
}

extern "C" int ActivateTaskListEntryString(const char* title)
{
    // activate stops at the first match, so the count is 1 or 0.
    return searchTaskList("ActivateTaskListEntryString", title, kText, activate, nullptr);
}

extern "C" int ActivateTaskListEntryRegex(const char* pattern)
{
    return searchTaskList("ActivateTaskListEntryRegex", pattern, kRegex, activate, nullptr);
}
