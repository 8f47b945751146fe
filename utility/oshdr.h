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
#endif

/* A re-entrant lock: the thread that holds it may enter it again. */
typedef struct CritSection {
    pthread_mutex_t mutex;
} CritSection;

int InitCritSection(CritSection* section);
int EnterCritSection(CritSection* section);
int LeaveCritSection(CritSection* section);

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

#ifdef __cplusplus
}
#endif
#endif
