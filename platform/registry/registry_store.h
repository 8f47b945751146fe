#pragma once
/* The registry: a persistent store of keys and typed values shared by every
   process of the machine, in place of the Windows registry.

   Each root key is one file in the folder named by HARVOX_REGISTRY_DIR
   (default /var/lib/harvox3/registry): "HKLM.reg", "HKCR.reg" and, per
   effective user id, "HKCU-<uid>.reg". A change takes the root's lock file
   ("<file>.lock", flock), reads the file, changes it and replaces it
   atomically (rename), so readers never see half a file and concurrent
   writers lose nothing. Key names are components of a path inside the file,
   never file names. Writing needs write permission on the folder and the
   file (access denied otherwise); a process running as root refuses a folder
   or file that root does not own or that others may write (access denied).

   Names are UTF-8, compared without regard to case; a key name has at most
   255 characters. Value data are stored exactly as given: strings as UTF-16LE
   with their terminating NUL unit, DWORDs as 4 little-endian bytes, and so
   on. Results are Windows error numbers (platform/base/error_numbers.h): 0, 2 not
   found, 5 access denied, 6 invalid handle, 87 invalid parameter, 234 more
   data, 259 no more items, 1015 corrupt store file, 1016 store I/O failed,
   1018 the key of the handle was deleted. C interface: the pad driver
   library calls it too. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HxRegistryKey* HxRegKey;

enum {
    HX_REG_LOCAL_MACHINE = 0,
    HX_REG_CURRENT_USER = 1,
    HX_REG_CLASSES_ROOT = 2,
    HX_REG_USERS = 3,         /* "HKU.reg" */
    HX_REG_CURRENT_CONFIG = 4 /* "HKCC.reg" */
};

/* Value types, numbered as the platform numbers them. */
enum {
    HX_REG_NONE = 0,
    HX_REG_SZ = 1,
    HX_REG_EXPAND_SZ = 2,
    HX_REG_BINARY = 3,
    HX_REG_DWORD = 4,
    HX_REG_DWORD_BIG_ENDIAN = 5,
    HX_REG_MULTI_SZ = 7,
    HX_REG_QWORD = 11
};

/* Access asked for when a key is opened or created. */
enum {
    HX_REG_ACCESS_READ = 1,
    HX_REG_ACCESS_WRITE = 2,
    HX_REG_ACCESS_ALL = 3
};

/* The handle of a root key (HX_REG_LOCAL_MACHINE...); null for any other
   number. Root handles need no closing. */
HxRegKey hx_reg_root(int root);

/* Opens parent\subKey (an empty or null subKey: the parent itself again).
   Asking for write access fails with 5 when this process may not write the
   store. */
long hx_reg_open_key(HxRegKey parent, const char* subKey, unsigned access, HxRegKey* result);

/* Opens parent\subKey, creating it and any missing keys on the way;
   *created (when given) tells whether the last key is new. Creating needs a
   parent opened for writing. */
long hx_reg_create_key(HxRegKey parent, const char* subKey, unsigned access, HxRegKey* result,
                       int* created);

/* Releases a handle; root handles stay. */
long hx_reg_close_key(HxRegKey key);

/* Reads a value (a null or empty name: the key's default value). With data
   null, *size receives the data's size; with a buffer smaller than *size
   bytes, the result is 234 and *size the size needed. */
long hx_reg_query_value(HxRegKey key, const char* name, uint32_t* type, void* data, uint32_t* size);

/* Writes a value; the key must be open for writing. */
long hx_reg_set_value(HxRegKey key, const char* name, uint32_t type, const void* data, uint32_t size);

long hx_reg_delete_value(HxRegKey key, const char* name);

/* Deletes key\subKey, which must have no sub-keys (5 otherwise). */
long hx_reg_delete_key(HxRegKey key, const char* subKey);

/* The index-th sub-key's name (sub-keys in case-insensitive order). On
   input *nameSize is the buffer's size in bytes, on output the name's
   length without the NUL; 234 when the buffer is too small, 259 past the
   last one. */
long hx_reg_enum_key(HxRegKey key, uint32_t index, char* name, uint32_t* nameSize);

/* The index-th value (in the order values were first set): its name as in
   hx_reg_enum_key, its type and data as in hx_reg_query_value. */
long hx_reg_enum_value(HxRegKey key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type,
                       void* data, uint32_t* dataSize);

#ifdef __cplusplus
}
#endif
