/*
 * Builds an access list in memory and hands it out as a record once it is ready. init sets the
 * room and empties the list, addAce fills it up to that room, and both end in buildDescriptor,
 * which refreshes the record. fileMode reduces the list to one of two file modes.
 */
#include "foundation/base/security_attributes.h"

namespace de::quorvel::nubex {

namespace {

constexpr uint32_t kSecurityAttributesLength = 24;

}  // namespace

SecurityAttributes::SecurityAttributes()
    : mRecord{0, nullptr, 0}, mCapacity(-1), mInherit(false), mNotReady(true)
{
}

bool SecurityAttributes::init(int entries, bool inherit)
{
    mNotReady = true;
    if (entries < 0)
        return false;
    mEntries.clear();
    mEntries.reserve(static_cast<size_t>(entries));
    mCapacity = entries;
    mInherit = inherit;
    return buildDescriptor();
}

bool SecurityAttributes::addAce(int who, int access)
{
    uint32_t rights = 0;
    if (access < 0) {
        rights = kGenericAll;
    } else if (access <= 7) {
        // Access 3 gives read and write, 0xC0000000; 0 gives an entry without rights.
        rights = ((access & 1) != 0 ? kGenericRead : 0) | ((access & 2) != 0 ? kGenericWrite : 0) |
                 ((access & 4) != 0 ? kGenericExecute : 0);
    } else {
        return false;
    }
    if (who < kEveryone || who > kPowerUsers || mCapacity < 0 ||
        mEntries.size() >= static_cast<size_t>(mCapacity))
        return false;
    mEntries.push_back(AccessEntry{who, rights});
    return buildDescriptor();
}

bool SecurityAttributes::initEveryone(bool inherit)
{
    return init(1, inherit) && addAce(kEveryone, -1);
}

const SecurityAttributesRecord* SecurityAttributes::get() const
{
    return mNotReady ? nullptr : &mRecord;
}

unsigned SecurityAttributes::fileMode(const SecurityAttributes* attributes)
{
    const SecurityAttributesRecord* record = attributes != nullptr ? attributes->get() : nullptr;
    if (record != nullptr) {
        for (const AccessEntry& entry : *record->descriptor) {
            // Only who is listed counts; the rights of the entry are not looked at.
            if (entry.who == kEveryone)
                return 0666;
        }
    }
    return 0600;
}

bool SecurityAttributes::buildDescriptor()
{
    mRecord.length = kSecurityAttributesLength;
    // Points at this object's own member, so the record sees later entries at once and must not
    // outlive the object.
    mRecord.descriptor = &mEntries;
    mRecord.inheritHandle = mInherit ? 1 : 0;
    mNotReady = false;
    return true;
}

}  // namespace de::quorvel::nubex
