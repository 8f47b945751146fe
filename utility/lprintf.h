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
 * The file is kept in bounds: repeats of one message are counted (written
 * KVDEBUGREPEATS times, then summarised as "... repeated N times") and the
 * file is rolled over to "<name>.old" before it would pass KVDEBUGSIZE
 * (utility/README.md).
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

/* The same without the time stamp (the line is the level digit, a blank
 * and the message). */
int lprintfNoTime(int level, const char* format, ...);
int lprintfNoTime1(const char* format, ...);
int lprintfNoTime2(const char* format, ...);
int lprintfNoTime3(const char* format, ...);
int lprintfNoTime4(const char* format, ...);
int lprintfNoTime5(const char* format, ...);

/* 8-bit string and character arguments are UTF-8, copied when valid, else
 * written as their bytes in hexadecimal between "<" and ">". */
int lprintfU(int level, const char* format, ...);
int lprintfU1(const char* format, ...);
int lprintfU2(const char* format, ...);
int lprintfU3(const char* format, ...);
int lprintfU4(const char* format, ...);
int lprintfU5(const char* format, ...);
int lprintfUNoTime(int level, const char* format, ...);
int lprintfUNoTime1(const char* format, ...);
int lprintfUNoTime2(const char* format, ...);
int lprintfUNoTime3(const char* format, ...);
int lprintfUNoTime4(const char* format, ...);
int lprintfUNoTime5(const char* format, ...);

/* The logging state. Each runs the one-time set-up first (except
 * SetDebugSettings, ResetDebugSettings and GetLogTimeStamp). */
/* 1 when lines of that level are written, else 0. */
int IsLogLevel(int level);
int GetLogLevel(void);
/* Sets the level to the absolute value of the argument; returns it. */
int SetLogLevel(int level);
/* Runs the set-up unless it has run; returns 1. */
int EnsureDebugSettings(void);
/* Closes the log file and lets the next log call read the environment
 * again; returns 0. */
int ResetDebugSettings(void);
/* Logs from now on at the level of levelText ('0' to '5', then any of S, T
 * in either case) into the file path (at most 259 bytes), and reads the
 * environment no more until ResetDebugSettings. Returns a malloc'ed text
 * the caller frees: empty on success, else "NULL pointer", "invalid logging
 * level", "pathname is too long" or the error text of CreateDebugFH; the
 * state is then unchanged. */
char* SetDebugSettings(const char* levelText, const char* path);
/* The log folder (with its final '/'; empty after SetDebugSettings) and the
 * log file name: copied into buffer with their terminator, or with a null
 * buffer the library's own text is returned. The N forms give null when the
 * text and its terminator do not fit into size bytes. */
char* GetDebugDir(char* buffer);
char* GetDebugDirN(char* buffer, int size);
char* GetDebugFile(char* buffer);
char* GetDebugFileN(char* buffer, int size);
/* "x dd.mm.yyyy hh:mm:ss.mmm" (local time) and with the T flag
 * " pppppppp-tttttttt"; returns its length, or 0 without writing when size
 * is below 26 (44 with T). */
int GetLogTimeStamp(char* buffer, int size);

/* One line at the given level: the label, " - ", "%d bytes: " and " %02x"
 * for each byte. */
void traceHexDump(int level, const char* label, const void* data, int length);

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
