#ifndef UTILITY_UTF_TEXT_H
#define UTILITY_UTF_TEXT_H
/* Text encodings of the log: UTF-16 to UTF-8 conversion and a strict UTF-8
 * test. Plain C interface. */
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

/* Converts count UTF-16 units (-1: up to the terminating zero unit) into a
 * new terminated UTF-8 string that the caller releases with free(). A high
 * surrogate without its low surrogate fails the whole conversion; a lone low
 * surrogate is dropped. Null on failure or when memory runs out. */
char* utf16ToUtf8(const char16_t* units, int count);

/* 1 when the count bytes are strict UTF-8 (no overlong forms, no encoded
 * surrogates, nothing above U+10FFFF, no sequence cut by the end), else 0. */
int isValidUtf8(const char* bytes, size_t count);

#ifdef __cplusplus
}
#endif
#endif
