#ifndef UTILITY_OSHDR_H
#define UTILITY_OSHDR_H
/* Operating-system helpers of the utility library: critical sections,
 * millisecond ticks and tracked memory blocks. Plain C interface.
 *
 * Every memory block stays in one process-wide list and carries the guard
 * "MemCheck" and a zero byte after its data, so that freeing a block that is
 * not in the list, or whose guard was overwritten, is reported in the log
 * instead of corrupting the heap. */
#include <pthread.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

/* A re-entrant lock: the thread that holds it may enter it again. */
typedef struct CritSection {
    pthread_mutex_t mutex;
} CritSection;

int InitCritSection(CritSection* section);
int EnterCritSection(CritSection* section);
int LeaveCritSection(CritSection* section);
void DeleteCritSection(CritSection* section);

/* Milliseconds since an arbitrary fixed point, 32 bits (wraps after about
 * 49.7 days). */
uint32_t GetTicks(void);
/* Milliseconds elapsed since an earlier GetTicks value, modulo 2^32. */
uint32_t GetTicksSince(uint32_t start);

/* Allocates a tracked block of length data bytes (the first 16 of them, at
 * most length, zeroed) and stores its data address in *(void**)mem; 0 on
 * success. A null mem or a length of 0 or less fails with -1 (logged), and
 * so does exhausted memory, which also sets the pointer to null. */
int MallocMemBlock(void* mem, int length);

/* Frees the block whose data address *(void**)mem holds and sets the pointer
 * to null. A null pointer does nothing; an unknown block is logged and left
 * alone; an overwritten guard is logged and the block freed all the same. */
void _FreeMem(void* mem);

/* Enters the lock of the block list (created on first use); returns 1.
 * UnlockMemList leaves it. */
int LockMemList(void);
void UnlockMemList(void);

/* Tracked blocks in a heap (null: the global list), with the allocating
 * source position (file null: none). A heap is a chain of blocks of its own,
 * made by _CreateHeapMem and freed as a whole by _FreeHeapMem. */
int _MallocMem(void* mem, int length, void* heap, const char* file, int line);
int _MallocMemIn(void* mem, int length, void* heap);
void _FreeMemIn(void* mem, void* heap);
/* The global-list forms, logged at level 5 with the caller's position. */
int __dbgMallocMem(void* mem, int length, const char* file, int line);
void __dbgFreeMem(void* mem, const char* file, int line);
/* 1 when block is the data of a block of the list (heap), else 0. */
int IsValidMemBlock(void* block);
int IsValidMemBlockIn(void* block, void* heap);
/* Blocks of the global list; from a start header on (a heap counts itself). */
int CountMemBlocks(void);
int CountMemBlocksIn(void* start);
/* Lists the blocks in the log at level 3. */
int DumpMemBlocks(const char* file, int line);
int DumpMemBlocksIn(void* start, const char* file, int line);
/* Makes a heap: *holder (a void* variable) holds it afterwards, and its
 * former value comes back with _FreeHeapMem. */
int _CreateHeapMem(void* holder);
void _FreeHeapMem(void* holder);

/* Handles of named semaphores, files and mappings; null is none and
 * OS_INVALID_HANDLE a failed creation. */
typedef struct OsObject* OsHandle;
#define OS_INVALID_HANDLE ((OsHandle)(intptr_t)-1)
void CloseOsHandle(OsHandle handle);

void SleepMs(unsigned milliseconds);
/* Free memory and free swap in bytes, each cut to 32 bits, summed in 32
 * bits. */
uint32_t GetFreeMemory(void);

/* Named semaphores shared between processes (platform/sessions/named_semaphore.h):
 * Make creates one (count 0, maximum 1) or opens it, Get opens an existing
 * one for waiting only. */
OsHandle MakeNamedSemaphore(const char* name);
OsHandle GetNamedSemaphore(const char* name);
/* 0, or -1 (at the maximum, or a handle that may only wait). */
int SetNamedSemaphore(OsHandle handle);
/* 0 signalled, 1 time-out, -1 failure; 0xFFFFFFFF waits without a limit. */
int WaitNamedSemaphore(OsHandle handle, unsigned milliseconds);

/* Shared memory over a temporary file "PW......" in TMPDIR (default /tmp);
 * a named mapping is a POSIX shared-memory object of the encoded name that
 * other processes open with GetSharedMemory. All zero is empty. */
typedef struct SharedMemoryInfo {
    OsHandle fileHandle;
    OsHandle mappingHandle;
    char path[260];
    void* view;
} SharedMemoryInfo;
void InitSharedMemory(SharedMemoryInfo* info);
int MakeSharedMemory(SharedMemoryInfo* info, uint32_t size, const char* name);
int GetSharedMemory(SharedMemoryInfo* info, const char* name);
void* LockSharedMemory(SharedMemoryInfo* info);
int UnlockSharedMemory(SharedMemoryInfo* info);
/* Unmaps, closes, deletes the backing file of the creator and clears. */
void FreeSharedMemory(SharedMemoryInfo* info);

/* Runs function(argument) on a detached thread; its id, or -1. */
int32_t BeginThread(void (*function)(void*), void* argument);

/* "Load <module path> from <program path>" and "<program>.<module>" (without
 * a module: "Load <program path>" and "<program>"); buffers of 530 and 520
 * bytes, a null buffer is skipped. Returns the length of the last text. */
int GetModuleLoadText(void* module, char* loadText, char* nameText);
/* In place: the part after the last '/', cut at its last '.'. */
char* StripPathAndExtension(char* path);

/* The first '-' or '/' of the text, or null. */
char* FindOptionChar(const char* text);
/* One token (a quoted one without its quotes) into destination, which must
 * hold it; returns the position after it. */
char* GetNextToken(const char* position, char* destination);
/* One option "-x value" (also -xvalue, -x=value, -x =value, -x = value,
 * '/' for '-') or plain argument (letter 0) per call; tokens are cut to
 * 1023 characters, so value needs 1024 bytes. Null for a null position. */
char* GetNextOption(const char* position, char* letter, char* value);

/* UTF-8 text into UTF-16 units (malformed bytes become U+FFFD); the count
 * without the terminator, which is added when room remains; 0 when it does
 * not fit or the text is empty. */
int Utf8ToWide(const char* text, char16_t* buffer, int capacity);
/* One write: bytes written (0 on failure); -1 for a null buffer or a
 * length of 0 or less. The log form syncs the file under the S flag. */
int WriteToHandle(int handle, const void* buffer, int length);
int WriteToLogHandle(int handle, const void* buffer, int length);
/* Appends '/' unless the text is empty or ends in one (and leaves a text
 * without room for it alone); returns the length. */
int AppendBackslash(char* path, int size);

#ifdef __cplusplus
}
#endif
#endif
