#pragma once
// Base of small key/value configuration records: each key given with its
// value (or none) goes through setValue.
#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

class ConfigStringParser : private NonCopyable {
public:
    // Separators 0..255 and different from each other; special characters
    // -1 (none) or 0..255, different from the separators and each other;
    // flags 0. Else throws InvalidArgument "ConfigStringParser: invalid argument".
    ConfigStringParser(int pairSeparator, int keyValueSeparator, int special1, int special2, int flags);
    virtual ~ConfigStringParser();

    // The value is null for a key given without one. False rejects it.
    virtual bool setValue(const char* key, const char* value) = 0;

private:
    int mPairSeparator;
    int mKeyValueSeparator;
    int mSpecial1;
    int mSpecial2;
};

}  // namespace de::quorvel::nubex
