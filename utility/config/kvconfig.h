#ifndef UTILITY_KVCONFIG_H
#define UTILITY_KVCONFIG_H
/* The configuration-text reader. Plain C interface.
 *
 * A configuration text is made of lines: "[section]" starts a section,
 * "key = value" defines a key (keys and section names are compared without
 * regard to case; within a section the first line of a key counts), '#'
 * starts a comment unless a backslash stands before it, a line ending in a
 * backslash continues on the next one (the backslash and the character
 * before it are dropped). A UTF-8 byte-order mark is skipped, a UTF-16 one
 * refused. Keys before any section header belong to the global section,
 * which every lookup falls back to; a key written as "[Section]key" is
 * looked up in that section only.
 *
 * Integer values are expressions over 32-bit integers: decimal and
 * hexadecimal numbers (0x1F, x1F, $1F), + - * /, the shifts << >> and & ^ |
 * (one level, left to right), unary - and ~, brackets ( ) and { }, and the
 * names of other keys, whose values are evaluated in turn (a word that begins
 * with 'x' or 'X' is always a hexadecimal number, never a key name).
 *
 * Results: 0 success; the loaders' -2 (out of memory, file not openable,
 * UTF-16 file), -3 (no file found), -4 (section name too long); the getters'
 * errno numbers 2 (no such key, or an unresolved reference), 7 (buffer too
 * small), 9 (bad parameters), 12 (out of memory), 22 (syntax error, division
 * by 0, nesting too deep). Messages go to the log (lprintf.h). */
#include <stdio.h>
#ifdef __cplusplus
extern "C" {
#endif

typedef struct ConfigData ConfigData;

/* Finds a configuration file: an absolute name as it stands; else the name
 * relative to the current directory, in the program's folder, in
 * "$VAR/QUORVEL/" and "$VAR/" for VAR = USERPROFILE, HOMEPATH,
 * ALLUSERSPROFILE, APPDATA, HOME, in each folder of PATH, and (only when
 * PATH is set) in the folders named by HARVOX_SYSTEM_DIR and
 * HARVOX_WINDOWS_DIR (see utility/README.md). Stores the path of the first
 * that opens for reading; 0, or -1 when none does or the name does not fit. */
int cfg_findfile(const char* name, char* path, int size);

/* Finds the file (cfg_findfile) and loads it; -3 when none is found. */
int cfg_init(ConfigData** handle, const char* name);
/* Loads a file by path. The handle is stored before the load: after a
 * failure the caller frees the part-filled handle with cfg_free. report: log
 * a failure to open. */
int cfg_intinit(ConfigData** handle, const char* path, int report);
/* Loads text held in memory, freeing the handle on failure. */
int cfg_initstr(ConfigData** handle, const char* text);
/* As cfg_intinit, for text held in memory. */
int cfg_initmem(ConfigData** handle, const char* text);
/* Frees the handle and sets *handle to null; a null handle is accepted. */
int cfg_free(ConfigData** handle);

/* Makes the section current: 0; an unknown name makes the global section
 * current: -1; a null handle: errno 2 and 2. */
int cfg_setsection(ConfigData* handle, const char* section);
/* The value text of a key (keyLength bytes of key), valid until cfg_free, or
 * null. */
const char* search_for(ConfigData* handle, const char* key, int keyLength);

/* Copies the value into the buffer when it fits with its terminator. */
int getstr(ConfigData* handle, const char* key, char* buffer, int size);
/* A copy of the value in a new block and its length; release with
 * cfg_freestr. */
int getlongstr(ConfigData* handle, const char* key, char** result, unsigned* length);
/* Evaluates the value as an expression; *value is written only on success. */
int getint(ConfigData* handle, const char* key, int* value);
/* Splits the value at each ';' not preceded by '\' and fills the count
 * destinations that follow in turn. The first byte at each destination gives
 * its type: 1 a byte, 2 or 4 an int (evaluated as expressions), 8 a char*
 * variable preset to (char*)8 that receives a copy of the item (release with
 * cfg_freestr); other destinations are passed over. Returns the number of
 * destinations handled (fewer when the items run out), or -1 with errno. */
int getlist(ConfigData* handle, const char* key, int count, ...);
/* Frees a string of getlongstr or getlist; null and (char*)8 are ignored. */
void cfg_freestr(char* text);

/* The key hash of the reader over at most count characters:
 * h = (tolower(c) + h * 64) mod 0x7fffffff. */
unsigned cfg_hash(const char* text, int count);
/* The section of that name (an opaque pointer), or null. */
void* cfg_findsection(ConfigData* handle, const char* section);
/* Calls callback with each key of the current section in file order until
 * it returns 0; the number of keys passed (keys over 4094 characters are
 * skipped and logged). */
int cfg_enumkeys(ConfigData* handle, int (*callback)(const char* key, void* user), void* user);
/* Calls callback with each section after the global one until it returns
 * 0; the number of calls. */
int cfg_enumsections(ConfigData* handle, int (*callback)(ConfigData* handle, const char* section, void* user),
                     void* user);
/* getint for one byte: the low byte of the value. */
int getbyte(ConfigData* handle, const char* key, unsigned char* value);
/* 0: the reader keeps no jump buffer (errors leave by exception). */
int checkJmpBufAlignment(ConfigData* handle);
/* One logical line of a file or of text in memory (continuations joined,
 * line ends and trailing blanks removed) with its terminator; its length,
 * or -1 at the end or when it does not fit. The memory form moves *position
 * past the line. */
int cfg_readline(FILE* file, char* buffer, int size);
int cfg_readlinemem(const char** position, char* buffer, int size);
/* A signed number: blanks, '-', hexadecimal after "x", "X", "$" or "0x",
 * else decimal (wrapping in 32 bits); returns the end position. */
const char* parseConfigNumber(const char* text, int* value);
/* 1 for a path that starts, after an optional drive letter and ':', with
 * '\' or '/'; else 0. */
int isAbsolutePath(const char* path);
/* Copies text, replacing %NAME% by the environment variable and $NAME$ by
 * GetRegistryKey(NAME); a doubled delimiter stands for one, a reference
 * without value or closing delimiter stays as written. The destination is
 * always terminated (a longer result is cut); returns its length, or -1. */
int subst_environment(const char* text, char* destination, int size);
/* Loads the file by its name, else from the folder the environment
 * variable names, else through cfg_findfile; -3 when none is found. */
int cfg_envinit(ConfigData** handle, const char* name, const char* variable);

/* The registry store is bound directly: 0. */
int InitReg(void);
/* A string value under HKEY_CLASSES_ROOT "QUORVEL" (expandable strings
 * expanded): the buffer when it fits size bytes, else a static buffer of
 * 4096 bytes; null when missing or not a string. */
char* GetRegistryKey(const char* name, char* buffer, int size);
/* Writes a string value there, creating the key: 1, or -1. */
int SetRegistryKey(const char* name, const char* value);

#ifdef __cplusplus
}

/* cfg_enumsections with a callback that is not given the handle. */
int cfg_enumsections(ConfigData* handle, int (*callback)(const char* section, void* user), void* user);
#endif
#endif
