/*
 * Checks the separators and special characters of a key/value format at construction, so that no
 * object exists in which one character has two roles.
 */
#include "foundation/net/config_string_parser.h"

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

namespace {

bool isOctet(int c)
{
    return c >= 0 && c <= 255;
}

bool isSpecial(int c)
{
    return c == -1 || isOctet(c);
}

}  // namespace

ConfigStringParser::ConfigStringParser(int pairSeparator, int keyValueSeparator, int special1, int special2,
                                       int flags)
    : mPairSeparator(pairSeparator), mKeyValueSeparator(keyValueSeparator), mSpecial1(special1), mSpecial2(special2)
{
    // A special of -1 is compared with nothing, so both may be -1, while 35 given for both fails.
    // The two specials are compared only in the special1 part: when special1 is -1, a special2 in
    // 0 to 255 differs anyway.
    const bool valid = isOctet(pairSeparator) && isOctet(keyValueSeparator) && isSpecial(special1) &&
                       isSpecial(special2) && flags == 0 && pairSeparator != keyValueSeparator &&
                       (special1 == -1 || (special1 != pairSeparator && special1 != keyValueSeparator &&
                                           special1 != special2)) &&
                       (special2 == -1 || (special2 != pairSeparator && special2 != keyValueSeparator));
    if (!valid) {
        throw InvalidArgument("ConfigStringParser: invalid argument");
    }
}

ConfigStringParser::~ConfigStringParser() = default;

}  // namespace de::quorvel::nubex
