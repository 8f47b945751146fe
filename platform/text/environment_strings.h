#pragma once
/* Expansion of environment-variable references in text, as registry values
   of the expandable-string type need it: every "%NAME%" whose NAME is set in
   the environment becomes its value; a reference to a variable that is not
   set stays as written. A variable is looked up by its exact name first,
   then ignoring case. C interface: the pad driver library calls it too. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the expanded text with its NUL into destination when it fits in
   size bytes. Returns the bytes needed including the NUL (larger than size
   when it did not fit), or 0 when source is null. */
uint32_t hx_expand_environment_strings(const char* source, char* destination, uint32_t size);

#ifdef __cplusplus
}
#endif
