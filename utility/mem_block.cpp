/*
 * Allocates and frees memory blocks that are tracked in a chain, either the global list or that of
 * a heap. An allocation builds header, data and guard in one piece of memory, links it under the
 * list lock and only then hands the data address to the caller. Freeing goes the other way: the
 * address is looked up and unlinked under the lock, then the guard is checked and the memory
 * released outside it. Callers pass the address of their pointer, which is set on allocation and
 * cleared on freeing. The list lock creates itself on first use.
 */
#include "utility/lprintf.h"
#include "utility/mem_block_list.h"

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace utility {

namespace {

CritSection g_listSection;
// Becomes 1 once g_listSection is initialised and does not go back.
std::atomic<int> g_listSectionCreated{0};
// Held as 1 by the thread that is initialising g_listSection; it guards that step alone.
std::atomic<int> g_listSectionSpin{0};

constexpr int kZeroedDataBytes = 16;

// The holder is a caller's pointer of some other type, such as char*. Copying its bytes avoids
// reading it through an lvalue of type void*, which the aliasing rules forbid.
void* loadPointer(const void* holder)
{
    void* value;
    std::memcpy(&value, holder, sizeof value);
    return value;
}

void storePointer(void* holder, const void* value)
{
    std::memcpy(holder, &value, sizeof value);
}

// Compares all nine bytes, the final zero included. Their place follows from the length in the
// header.
bool guardIntact(MemBlockHeader* header)
{
    return std::memcmp(memBlockData(header) + header->length, kMemBlockGuard, kMemBlockGuardSize) == 0;
}

}  // namespace

}  // namespace utility

using utility::MemBlockHeader;

// The acquire load pairs with the release store below, so a thread that sees 1 also sees the
// initialised section. Threads that lose the exchange yield and look again.
extern "C" int LockMemList(void)
{
    while (utility::g_listSectionCreated.load(std::memory_order_acquire) == 0) {
        if (utility::g_listSectionSpin.exchange(1, std::memory_order_acquire) != 0) {
            sched_yield();
            continue;
        }
        // Another thread may have finished the set-up between the load above and the exchange; a
        // second initialisation could hit a section already in use.
        if (utility::g_listSectionCreated.load(std::memory_order_relaxed) == 0) {
            InitCritSection(&utility::g_listSection);
            utility::g_listSectionCreated.store(1, std::memory_order_release);
        }
        utility::g_listSectionSpin.exchange(0, std::memory_order_release);
    }
    EnterCritSection(&utility::g_listSection);
    return 1;
}

extern "C" void UnlockMemList(void)
{
    LeaveCritSection(&utility::g_listSection);
}

// The text of messages for a source position: the file, or "-".
static const char* sourceText(const char* file)
{
    return file != nullptr ? file : "-";
}

// A block with its header and guard, not yet in a chain; null when memory
// runs out.
static MemBlockHeader* newMemBlock(size_t dataLength, const char* file, int line)
{
    // For 5 bytes of data this is 64 + 5 + 9 = 78 bytes.
    auto* header = static_cast<MemBlockHeader*>(
        std::malloc(sizeof(MemBlockHeader) + dataLength + utility::kMemBlockGuardSize));
    char* fileCopy = file != nullptr ? strdup(file) : nullptr;
    // Either allocation may have failed; free accepts the null one.
    if (header == nullptr || (file != nullptr && fileCopy == nullptr)) {
        std::free(header);
        std::free(fileCopy);
        return nullptr;
    }
    std::memset(header, 0, sizeof *header);
    char* data = utility::memBlockData(header);
    // Only the first 16 bytes are cleared, and the rest of a longer block is left as malloc gave
    // it. The smaller length counts: clearing 16 bytes in a block of 5 would run past the end of
    // the allocation.
    std::memset(data, 0, dataLength < utility::kZeroedDataBytes ? dataLength : utility::kZeroedDataBytes);
    std::memcpy(data + dataLength, utility::kMemBlockGuard, utility::kMemBlockGuardSize);
    header->length = static_cast<int32_t>(dataLength);
    header->sourceFile = fileCopy;
    header->sourceLine = line;
    return header;
}

// Returns 0, or -1 on failure. An illegal parameter leaves the caller's pointer as it was, while
// running out of memory sets it to null.
extern "C" int _MallocMem(void* mem, int length, void* heap, const char* file, int line)
{
    if (mem == nullptr || length <= 0) {
        lprintf2("OSHdr.%s(%s.%d): illegal parameter mem 0x%p, len %d\n", "MallocMemBlock", sourceText(file), line,
                 mem, length);
        return -1;
    }
    MemBlockHeader* header = newMemBlock(static_cast<size_t>(length), file, line);
    bool linked = false;
    if (header != nullptr) {
        LockMemList();
        linked = utility::linkMemBlock(utility::memBlockChain(heap), header);
        UnlockMemList();
    }
    // Reached without a block, or with one that the index had no room for; the latter is in no
    // chain yet and can be freed directly.
    if (!linked) {
        lprintf2("OSHdr.%s(%s.%d: Cannot allocate memory\n", "MallocMemBlock", sourceText(file), line);
        if (header != nullptr) {
            std::free(header->sourceFile);
            std::free(header);
        }
        utility::storePointer(mem, nullptr);
        return -1;
    }
    utility::storePointer(mem, utility::memBlockData(header));
    return 0;
}

extern "C" int MallocMemBlock(void* mem, int length)
{
    return _MallocMem(mem, length, nullptr, nullptr, 0);
}

extern "C" int _MallocMemIn(void* mem, int length, void* heap)
{
    return _MallocMem(mem, length, heap, nullptr, 0);
}

extern "C" void _FreeMemIn(void* mem, void* heap)
{
    if (mem == nullptr) {
        return;
    }
    void* data = utility::loadPointer(mem);
    if (data == nullptr) {
        return;
    }
    LockMemList();
    MemBlockHeader* const chain = utility::memBlockChain(heap);
    // The address is searched for in the index before anything near it is read, so a foreign or
    // already freed pointer is refused without being touched.
    MemBlockHeader* const header = utility::findMemBlock(chain, data);
    if (header == nullptr) {
        UnlockMemList();
        lprintf4("OsHdr.%s(0x%p, 0x%p): unknown memory block\n", "_FreeMem", data, heap);
        return;
    }
    // Once unlinked, the block can no longer be found by other threads, so the rest runs without
    // the lock.
    utility::unlinkMemBlock(chain, header);
    UnlockMemList();

    if (!utility::guardIntact(header)) {
        lprintf2("OsHdr.%s(%s.%d) @0x%p, %d bytes, Memory overwritten\n", "_FreeMem", sourceText(header->sourceFile),
                 header->sourceLine, data, header->length);
    }
    std::free(header->sourceFile);
    std::memset(data, 0, static_cast<size_t>(header->length) + utility::kMemBlockGuardSize);
    std::free(header);
    // Reached only when a block was freed; a refused address stays in the caller's pointer, and
    // __dbgFreeMem tells the two cases apart by that.
    utility::storePointer(mem, nullptr);
}

extern "C" void _FreeMem(void* mem)
{
    _FreeMemIn(mem, nullptr);
}
