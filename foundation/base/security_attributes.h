#pragma once
// Security attributes with an access list of their own, kept as data: the
// objects made with them (named semaphores, registry keys) take from the list
// only the file mode of their name (everyone listed: 0666, else 0600).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

// Generic access rights, as the system numbers them.
constexpr uint32_t kGenericAll = 0x10000000;
constexpr uint32_t kGenericExecute = 0x20000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kGenericRead = 0x80000000;

// One allow entry: who (0 everyone, 1 the administrators, 2 the power
// users) and the generic rights granted.
struct AccessEntry {
    int who;
    uint32_t access;
};

// What SECURITY_ATTRIBUTES holds: its length (24), the descriptor (the
// access list) and whether handles are inherited.
struct SecurityAttributesRecord {
    uint32_t length;
    const std::vector<AccessEntry>* descriptor;
    int inheritHandle;
};

class SecurityAttributes : private NonCopyable {
public:
    enum Who { kEveryone = 0, kAdministrators = 1, kPowerUsers = 2 };

    // Empty: no access list, not ready.
    SecurityAttributes();

    // An empty access list with room for the given number of entries; false
    // for a negative number.
    bool init(int entries, bool inherit);
    // Adds an allow entry: access -1 (any negative) is all rights, 0 to 7
    // combine read (1), write (2) and execute (4); false for other values,
    // another who, or a full or missing list.
    bool addAce(int who, int access);
    // init(1, inherit) and all rights for everyone.
    bool initEveryone(bool inherit);

    // Null while not ready.
    const SecurityAttributesRecord* get() const;

    // The file mode of named objects made with these attributes (null or not
    // ready: 0600).
    static unsigned fileMode(const SecurityAttributes* attributes);

private:
    bool buildDescriptor();

    SecurityAttributesRecord mRecord;
    std::vector<AccessEntry> mEntries;
    int mCapacity;  // -1 while there is no list
    bool mInherit;
    bool mNotReady;
};

}  // namespace de::quorvel::nubex
