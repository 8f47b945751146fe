#ifndef UTILITY_LPRINTF_H
#define UTILITY_LPRINTF_H
/* The level-controlled log of the utility library. Plain C interface.
 *
 * Logging is off until the environment variable KVDEBUG sets a level: a
 * digit run (leading '+'/'-' allowed; the level is its absolute value)
 * followed by letters, of which S flushes the file after every line and T
 * puts the process and thread ids into every line. A message is written
 * when its level (1 errors, 2 warnings, 3 information, 4 and 5 detail) is at
 * most the configured level, as one line: the level digit, the local time
 * "dd.mm.yyyy hh:mm:ss.mmm", with T " pppppppp-tttttttt", a blank and the
 * message. Lines go to the log file (KVDEBUGDIR: a directory that receives
 * "logfile.log", or the file itself; default "logfile.log" in TEMP, else
 * TMP, else the current directory) or to the delegate module named by
 * KVDEBUG_DELEGATE. The environment is read once, by the first log call.
 *
 * 8-bit string and character arguments of the lprintf family are Latin-1;
 * "%S" and "%ls" take UTF-16 (char16_t) text (see lformat.h). */
#include <stdarg.h>
#ifdef __cplusplus
extern "C" {
#endif

/* What a delegate module exports, looked up by these names. */
#define LOG_DELEGATE_VLOGPRINTF "vLogPrintf"
#define LOG_DELEGATE_LOGPRINTF "LogPrintf"

/* Receives the unformatted message: the level digit (0..5), mode 1 when
 * 8-bit strings are Latin-1 and 2 when they are UTF-8, the caller's format
 * and arguments, and the time-stamp request. */
typedef int (*LogDelegateVLogPrintf)(int level, int mode, const char* format, va_list args, int stamp);
/* Receives the finished line (level digit, stamp, message; UTF-8), mode 2. */
typedef int (*LogDelegateLogPrintf)(int level, int mode, const char* line);

/* The results carry nothing of use. */
int lprintf(int level, const char* format, ...);
int lprintf1(const char* format, ...);
int lprintf2(const char* format, ...);
int lprintf3(const char* format, ...);
int lprintf4(const char* format, ...);
int lprintf5(const char* format, ...);

/* Writes one line without testing the level. latin1: 8-bit string arguments
 * are Latin-1 (else UTF-8); stamp: put the time stamp before the message.
 * Returns the delegate's result, the count of bytes written, or -1 when the
 * log file cannot be opened. */
int printLine(int level, int latin1, const char* format, va_list args, int stamp);

/* Builds the line (level digit, with stamp the time stamp, a blank, the
 * message) in the buffer and returns its length; an overlong message ends in
 * "..." plus the format's final line feed. */
int formatLine(int level, int latin1, const char* format, va_list args, int stamp, char* buffer, int size);

/* Opens a log file for appending and returns its descriptor, or -1. The
 * file is created with mode 0600 and a symbolic link is never followed.
 * On failure, when errorText is not null, it receives a malloc'ed text that
 * the caller frees. */
int CreateDebugFH(const char* path, char** errorText);

/* The one-time set-up from the environment; later calls do nothing. */
void InitDebugSettings(void);

#ifdef __cplusplus
}
#endif
#endif
