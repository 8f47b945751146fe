/*
 * Builds a PadProfile in two steps: makeProfile copies a row of the model table over a fresh
 * profile, then applySetting changes single fields from key=value texts. The order matters,
 * because makeProfile discards whatever was set before. Values are parsed into locals and stored
 * only once they pass their checks, so a refused setting leaves the profile as it was.
 */
#include "padsim/pad_profile.h"

#include <cstdlib>

namespace harvox::padsim {
namespace {

// The rows of kModels fill these fields by position, so a field added or moved here must be added
// or moved in each row too.
struct ModelDefaults {
    const char* model;
    int number;
    uint16_t productId;
    int maxX, maxY, maxP, lcdWidth, lcdHeight;
    bool color, bigChunks, compressed, bulk;
    int capsLength;
    KeyAgreement crypto;
    bool uid2;
};

// makeProfile finds a row by its full model name. The text it returns for an unknown model lists
// the names separately and has to follow a change of this table.
const ModelDefaults kModels[] = {
    {"STU-300", 1, 0xA2, 4096, 1024, 511, 396, 100, false, false, false, false, 11,
     KeyAgreement::None, false},
    {"STU-430", 2, 0xA4, 9600, 6000, 1023, 320, 200, false, false, false, false, 17,
     KeyAgreement::Rsa, true},
    {"STU-500", 3, 0xA1, 10240, 7680, 1023, 640, 480, false, true, false, false, 17,
     KeyAgreement::DiffieHellman, false},
    {"STU-520", 4, 0xA3, 10240, 7680, 1023, 800, 480, false, true, true, false, 17,
     KeyAgreement::DiffieHellman, false},
    {"STU-530", 5, 0xA5, 10240, 7680, 1023, 800, 480, true, true, false, false, 17,
     KeyAgreement::Rsa, true},
    {"STU-540", 6, 0xA8, 10240, 7680, 1023, 800, 480, true, true, false, true, 17,
     KeyAgreement::Rsa, true},
};

// A whole decimal or 0x-hexadecimal number within [low, high].
bool parseNumber(const std::string& text, long low, long high, long& value)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // Base 0 takes the base from the prefix, so a leading 0 means octal. Overflow gives the
    // largest or smallest long, which the range test refuses; the end check refuses trailing text
    // such as the "x" in "1x".
    value = std::strtol(text.c_str(), &end, 0);
    return *end == '\0' && value >= low && value <= high;
}

// The text is read as a number, so "0x1" is true as well, while "2" and words like "true" are
// refused.
bool parseFlag(const std::string& text, bool& flag)
{
    long value = 0;
    if (!parseNumber(text, 0, 1, value)) {
        return false;
    }
    flag = value != 0;
    return true;
}

// The first x splits the text: "640x480" gives 640 and 480. Hexadecimal sizes are therefore
// impossible, as "0x280x480" splits after its first 0, which is below the minimum of 1.
bool parseSize(const std::string& text, int& width, int& height)
{
    const size_t x = text.find_first_of("xX");
    long w = 0;
    long h = 0;
    if (x == std::string::npos || !parseNumber(text.substr(0, x), 1, 4096, w) ||
        !parseNumber(text.substr(x + 1), 1, 4096, h)) {
        return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// The two parts are separate numbers, not a fraction: "2.13" is major 2, minor 13. Without a dot,
// "2" sets the minor to 0 whatever it was; "2." is refused because its second part is empty.
bool parseFirmware(const std::string& text, int& major, int& minor)
{
    const size_t dot = text.find('.');
    long a = 0;
    long b = 0;
    if (!parseNumber(text.substr(0, dot), 0, 255, a) ||
        (dot != std::string::npos && !parseNumber(text.substr(dot + 1), 0, 255, b))) {
        return false;
    }
    major = static_cast<int>(a);
    minor = static_cast<int>(b);
    return true;
}

bool parseCrypto(const std::string& text, KeyAgreement& crypto)
{
    if (text == "rsa") {
        crypto = KeyAgreement::Rsa;
    } else if (text == "dh") {
        crypto = KeyAgreement::DiffieHellman;
    } else if (text == "none") {
        crypto = KeyAgreement::None;
    } else {
        return false;
    }
    return true;
}

// Keys with their own form return early. The plain integer keys only choose a target field and its
// range, and the shared end of the method parses and stores the value.
bool applyValue(PadProfile& p, const std::string& key, const std::string& value)
{
    long n = 0;
    if (key == "name") {
        // The information report has room for 9 bytes of name, so a longer one is refused here
        // rather than cut later.
        if (value.empty() || value.size() > 9) {
            return false;
        }
        p.name = value;
        return true;
    }
    if (key == "uid2") {
        // Exactly ten characters, so a setting cannot empty uid2, the value that means the model
        // has none.
        if (value.size() != 10) {
            return false;
        }
        p.uid2 = value;
        return true;
    }
    if (key == "fw") return parseFirmware(value, p.firmwareMajor, p.firmwareMinor);
    if (key == "lcd") return parseSize(value, p.lcdWidth, p.lcdHeight);
    if (key == "crypto") return parseCrypto(value, p.crypto);
    if (key == "color") return parseFlag(value, p.color);
    if (key == "bigchunks") return parseFlag(value, p.bigChunks);
    if (key == "compressed") return parseFlag(value, p.compressed);
    if (key == "bulk") return parseFlag(value, p.bulk);
    if (key == "crc") return parseFlag(value, p.crc);
    int* number = nullptr;
    long low = 0;
    // The range 0 to 65535 holds for maxx, maxy and dpi, which do not set their own.
    long high = 65535;
    if (key == "maxx") {
        number = &p.maxX;
    } else if (key == "maxy") {
        number = &p.maxY;
    } else if (key == "maxp") {
        number = &p.maxP;
        high = 4095;
    } else if (key == "rate") {
        number = &p.rate;
        low = 1;
        high = 255;
    } else if (key == "playrate") {
        number = &p.playRate;
        low = 1;
        high = 100000;
    } else if (key == "dpi") {
        number = &p.dpi;
    } else if (key == "keytime") {
        number = &p.keyBusyMs;
        high = 600000;
    } else if (key == "imagetime") {
        number = &p.imageBusyMs;
        high = 600000;
    } else if (key == "caps") {
        // The range alone would let 12 to 16 through; just the two lengths 11 and 17 exist.
        if (!parseNumber(value, 11, 17, n) || (n != 11 && n != 17)) {
            return false;
        }
        p.capsLength = static_cast<int>(n);
        return true;
    } else if (key == "uid") {
        if (!parseNumber(value, 0, 0xFFFFFFFFL, n)) {
            return false;
        }
        p.uid = static_cast<uint32_t>(n);
        return true;
    } else if (key == "penreport") {
        if (!parseNumber(value, 0, 255, n) || (n != 0x01 && n != 0x30)) {
            return false;
        }
        p.plainReport = static_cast<uint8_t>(n);
        return true;
    } else if (key == "encreport") {
        if (!parseNumber(value, 0, 255, n) || (n != 0x10 && n != 0x31)) {
            return false;
        }
        p.encryptedReport = static_cast<uint8_t>(n);
        return true;
    } else {
        return false;
    }
    // "maxp=4096" fails here against its limit of 4095, before the field is touched.
    if (!parseNumber(value, low, high, n)) {
        return false;
    }
    *number = static_cast<int>(n);
    return true;
}

}  // namespace

bool makeProfile(const std::string& model, PadProfile& profile, std::string& error)
{
    // rfind from position 0 tests for the prefix, so "430" and "STU-430" both find the same row.
    const std::string full = model.rfind("STU-", 0) == 0 ? model : "STU-" + model;
    for (const ModelDefaults& m : kModels) {
        if (full == m.model) {
            // Fields without a column in the table, such as rate and dpi, get their defaults back
            // here, so a reused profile keeps nothing of an earlier model.
            profile = PadProfile();
            profile.model = m.model;
            profile.name = m.model;
            profile.modelNumber = m.number;
            profile.productId = m.productId;
            profile.maxX = m.maxX;
            profile.maxY = m.maxY;
            profile.maxP = m.maxP;
            profile.lcdWidth = m.lcdWidth;
            profile.lcdHeight = m.lcdHeight;
            profile.color = m.color;
            profile.bigChunks = m.bigChunks;
            profile.compressed = m.compressed;
            profile.bulk = m.bulk;
            profile.capsLength = m.capsLength;
            profile.crypto = m.crypto;
            // Both ids follow from the product id and are the same on each run: for 0xA8 (168) uid
            // is 0x100000A8 and uid2 is "SIM1000168", ten characters as the uid2 setting demands.
            profile.uid = 0x10000000u + static_cast<uint32_t>(m.productId);
            profile.uid2 = m.uid2 ? "SIM" + std::to_string(1000000 + m.productId) : "";
            return true;
        }
    }
    error = "unknown model " + model + " (STU-300, 430, 500, 520, 530 or 540)";
    return false;
}

// Splits at the first '=', so a value may contain more of them: "name=A=B" sets the name "A=B". A
// text without '=' is refused.
bool applySetting(PadProfile& profile, const std::string& setting, std::string& error)
{
    const size_t eq = setting.find('=');
    if (eq == std::string::npos || !applyValue(profile, setting.substr(0, eq), setting.substr(eq + 1))) {
        error = "bad setting " + setting;
        return false;
    }
    return true;
}

}  // namespace harvox::padsim
