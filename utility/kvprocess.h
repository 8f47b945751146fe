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

#ifdef __cplusplus
}
#endif
#endif
