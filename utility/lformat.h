#ifndef UTILITY_LFORMAT_H
#define UTILITY_LFORMAT_H
/* The log's bounded printf engine. Plain C interface.
 *
 * lvsnprintf never writes past the buffer and always terminates it; every
 * string argument reaches the output as UTF-8: Latin-1 text is converted,
 * UTF-8 text is checked, UTF-16 text (char16_t) is converted, and text that
 * cannot be converted is shown as a hexadecimal dump such as "<ff 41>".
 * Numbers are formatted by the C library. */
#include <stdarg.h>
#ifdef __cplusplus
extern "C" {
#endif

/* lvsnprintf modes (bits). */
#define LFORMAT_UTF8 1 /* 8-bit string arguments are UTF-8; clear: Latin-1 */
#define LFORMAT_HEX 2  /* every string argument is shown as a dump */

/* vsnprintf with C99 behaviour, always terminated: the count of bytes stored
 * without the terminator (at most size - 1); 0 for size 0 or an encoding
 * error. A size of 2^31 or more is a caller error and aborts the process. */
int lsnprintf(char* buffer, unsigned size, const char* format, ...);

/* Formats with the engine: %d %i %o %u %x %X (32-bit; "l" native long,
 * "ll", "j", "z", "t" 64-bit), %a %e %f %g and capitals (double; "L" long
 * double), %p, %c (a byte; "%lc" a UTF-16 unit), %s (8-bit text; "%ls"
 * UTF-16), %S (UTF-16), %n, %%. A null string gives "<NULL>"; an unknown
 * conversion gives "<oops>" and formatting goes on; a format that ends
 * inside a conversion gives "<oops>" and ends. Returns the count of bytes
 * stored without the terminator; size 0 stores nothing and returns 0. */
int lvsnprintf(char* buffer, unsigned size, const char* format, va_list args, int mode);

/* Small bounded writers: each writes at most size - 1 bytes, without a
 * terminator, and returns the count written. */
int padBlanks(char* buffer, int size, int count);
int copyBounded(char* buffer, int size, const void* data, int length);
int copyBoundedText(char* buffer, int size, const char* text);
/* The decimal digits of the number (with '-' when negative). */
int writeDecimal(char* buffer, int size, long long number);
/* 1 when every byte is below 0x80, else 0. */
int isAscii(const void* bytes, int length);

#ifdef __cplusplus
}
#endif
#endif
