#ifndef UTILITY_KVPROCESS_H
#define UTILITY_KVPROCESS_H
/* Run-time modules (shared libraries). Plain C interface.
 *
 * Module names follow the platform's module-name rule (platform/README.md):
 * "Name" or "Name.dll" loads "libName.so" from HARVOX_MODULE_DIR, the
 * program's folder or the loader's search; an absolute path loads as it
 * stands. Failures are logged ("KVProcess." messages) and reported by a null
 * result. */
#ifdef __cplusplus
extern "C" {
#endif

typedef void* KVModule;

/* Loads a module by name; null on failure (logged at level 1 with the error
 * code: 126 not found or not loadable, 87 bad name). */
KVModule LoadDynamicModule(const char* name);

/* The same for a UTF-8 name of at most 260 UTF-16 units. */
KVModule LoadDynamicModuleU(const char* name);

/* The address of an exported entry point, or defaultValue when the module is
 * null or lacks it (a missing entry point is logged at level 5). */
void* GetDynamicProcAdress(KVModule module, const char* name, void* defaultValue);

/* Unloads a non-null module and sets *module to null. */
void FreeDynamicModule(KVModule* module);

/* A process-wide spin flag. */
void LockSpinFlag(void);
void UnlockSpinFlag(void);

/* The full path of a program: the name as it stands when it has a folder
 * part, else found in the folders of PATH; a name without '.' is also tried
 * with ".exe", ".com", ".cmd", ".bat". In double quotes when it holds a
 * blank, cut to fit. Not found: the name itself (logged). 0, or -1 for a
 * size of 0 or less. */
int SearchCommand(const char* name, char* destination, int size);
/* The first of "cmd.exe", "command.exe", "command.com" found, else "cmd". */
const char* GetCommandInterpreter(void);
/* The command line of the program (SearchCommand; ".cmd" and ".bat" behind
 * the interpreter and " /C ") and the arguments (a null-terminated list or
 * array), each followed by a blank; its length, or -1 when it does not fit. */
int ReadCommandLine(char* buffer, int size, const char* program, ...);
int ReadCommandLine_p(char* buffer, int size, const char* program, const char* const* arguments);
/* Starts the command line, split into arguments as Windows splits it and run
 * with posix_spawn (never through a shell); the process id, or -1. */
int ExecuteLocSession(const char* commandLine, const char* title);
/* Builds the command line and starts it without waiting: 0, or -1. */
int ExecSession(const char* program, ...);
int ExecSession_p(const char* program, const char* const* arguments);
/* The same, waiting for the end: the exit code (also in *exitCode), or -1. */
int ExecAndWaitSession(int* exitCode, const char* program, ...);
int ExecAndWaitSession_p(int* exitCode, const char* program, const char* const* arguments);
/* Version resources do not exist for shared objects: -9 (logged). */
int GetModuleInfo(const char* file, const char* item, char* destination, int size);
/* The task list: the top-level windows (platform/windows/window_titles.h: this
 * process's own that are not message-only, then the other programs' of
 * HARVOX_WINDOW_TITLES) searched by title. A search block: iTaskType 1
 * matches the title against a POSIX extended regular expression, 2 compares
 * it with the pattern ignoring case; callback(window, user) runs for each
 * match (a null callback only counts), counted in matches. */
typedef struct KVTaskBlock {
    const char* pattern;
    int iTaskType;
    int (*callback)(void* window, void* user);
    void* user;
    int matches;
} KVTaskBlock;
/* The enumeration callback over one window and a search block: on a match
 * the block's callback runs and its result is returned (0 stops the
 * search); 1 otherwise. A null block or another iTaskType stops (0), a
 * handle that is no window is passed over (1); each is logged. */
int EnumFindProc(void* window, KVTaskBlock* block);
/* The searches by text or regular expression: the number of matches; every
 * match gets callback(window, user) until it returns 0. */
int FindTaskListEntryString(const char* title, int (*callback)(void* window, void* user), void* user);
int FindTaskListEntryRegex(const char* pattern, int (*callback)(void* window, void* user), void* user);
/* The same searches posting the message (wParam 0, lParam 0) to every
 * matching window; the number of matches. */
int PostTaskListEntryString(const char* title, unsigned message);
int PostTaskListEntryRegex(const char* pattern, unsigned message);
/* The same searches bringing the first matching window to the foreground,
 * activating it and giving it the focus; 1 when one matched, else 0. */
int ActivateTaskListEntryString(const char* title);
int ActivateTaskListEntryRegex(const char* pattern);

#ifdef __cplusplus
}
#endif
#endif
