/*
 * Turns one knob text into a change of PadFaults: applyFault splits it at the first '=', and apply
 * compares the name with the known ones and checks the value's range, mostly through small
 * helpers. Whether a value was given travels beside the text, so "drop" can take its default while
 * "drop=" is refused. The fields are changed in place, so several knobs applied to one PadFaults
 * add up.
 */
#include "padsim/pad_faults.h"

#include <cstdlib>

namespace harvox::padsim {
namespace {

// Base 0 lets strtol read decimal, 0x-hexadecimal and, after a leading 0, octal: "010" is 8. A
// number too big for long comes back as the largest long and fails the range test. value may be
// overwritten even on failure, so callers pass a local.
bool parseInt(const std::string& text, long low, long high, long& value)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 0);
    return *end == '\0' && value >= low && value <= high;
}

// The value of a knob, or its default when none is given.
bool count(const std::string& value, bool given, long fallback, long high, int& out)
{
    long n = fallback;
    if (given && !parseInt(value, 0, high, n)) {
        return false;
    }
    out = static_cast<int>(n);
    return true;
}

bool reportId(const std::string& value, std::set<uint8_t>& ids)
{
    long n = 0;
    if (!parseInt(value, 0, 255, n)) {
        return false;
    }
    ids.insert(static_cast<uint8_t>(n));
    return true;
}

// Where "> 0" follows count, as for "coalesce=0", the 0 is already stored when the knob is
// refused, so the faults are not to be used after a false.
bool apply(PadFaults& f, const std::string& name, const std::string& value, bool given)
{
    long n = 0;
    if (name == "silent") return given && reportId(value, f.silentIds);
    if (name == "short") return given && reportId(value, f.shortIds);
    if (name == "nak") return count(value, given, 1, 1000000, f.naks);
    if (name == "badcrc") return count(value, given, 1, 1000000, f.badCrcs);
    if (name == "drop") return count(value, given, 1, 1000000, f.dropAfter) && f.dropAfter > 0;
    if (name == "unplug") return count(value, given, 1, 1000000, f.unplugAfter) && f.unplugAfter > 0;
    if (name == "stall") return count(value, given, 1, 1000000, f.stalls);
    if (name == "keyerror") return count(value, given, 1, 255, f.keyError) && f.keyError > 0;
    if (name == "coalesce") return count(value, given, 1, 1000, f.coalesce) && f.coalesce > 0;
    if (name == "hush") return given && count(value, given, 1, 1000000, f.hushAfter) && f.hushAfter > 0;
    if (name == "flood") return count(value, given, 1000, 100000, f.floodPerSecond) && f.floodPerSecond > 0;
    if (name == "neverready" && !given) {
        f.neverReady = true;
        return true;
    }
    if (name == "wrongsession" && !given) {
        f.wrongSession = true;
        return true;
    }
    if (name == "emptychunk" && !given) {
        f.emptyChunk = true;
        return true;
    }
    if (name == "plaintext") {
        if (!given || !parseInt(value, 1, 190, n)) {
            return false;
        }
        f.plaintextLength = static_cast<int>(n);
        return true;
    }
    // "late=0x0A:250" gives lateId 10 and lateMs 250; "late=250" has no colon and leaves lateId as
    // it was.
    if (name == "late" && given) {
        const size_t colon = value.find(':');
        if (colon != std::string::npos) {
            if (!parseInt(value.substr(0, colon), 0, 255, n)) {
                return false;
            }
            f.lateId = static_cast<int>(n);
        }
        return parseInt(value.substr(colon == std::string::npos ? 0 : colon + 1), 0, 600000, n) &&
               (f.lateMs = static_cast<int>(n), true);
    }
    // "result=1:3" gives code 1 for three SETs, "result=1" for one. "result=1:" counts as given
    // with an empty text and is refused.
    if (name == "result" && given) {
        const size_t colon = value.find(':');
        if (!parseInt(value.substr(0, colon), 1, 255, n)) {
            return false;
        }
        f.resultCode = static_cast<int>(n);
        return count(colon == std::string::npos ? "" : value.substr(colon + 1),
                     colon != std::string::npos, 1, 1000000, f.resultCount);
    }
    return false;
}

}  // namespace

bool applyFault(PadFaults& faults, const std::string& knob, std::string& error)
{
    const size_t eq = knob.find('=');
    const bool given = eq != std::string::npos;
    if (!apply(faults, knob.substr(0, eq), given ? knob.substr(eq + 1) : "", given)) {
        error = "bad fault " + knob;
        return false;
    }
    return true;
}

}  // namespace harvox::padsim
