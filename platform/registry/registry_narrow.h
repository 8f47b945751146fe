#pragma once
/* Narrow (8-bit) reads and writes of registry values, as the "A" functions
   of the Windows registry do: string values (types 1 and 2) are seen as
   UTF-8 text with their terminating zero byte, and sizes and error 234 count
   those bytes; every other type keeps its bytes. C interface. */
#include <stdint.h>

#include "platform/registry/registry_store.h"

#ifdef __cplusplus
extern "C" {
#endif

/* hx_reg_query_value with strings as UTF-8. A string that does not convert
   gives 1015. */
long hx_reg_query_value_narrow(HxRegKey key, const char* name, uint32_t* type, void* data, uint32_t* size);

/* hx_reg_set_value with strings given as UTF-8 (size counts the bytes, a
   terminator included or not); text that is not UTF-8 gives 87. */
long hx_reg_set_value_narrow(HxRegKey key, const char* name, uint32_t type, const void* data, uint32_t size);

#ifdef __cplusplus
}
#endif
