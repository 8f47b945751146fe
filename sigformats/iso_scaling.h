#pragma once
// The 16-bit scaling values of ISO/IEC 19794-7 channels: the top 5 bits E
// and the low 11 bits M stand for (1 + M / 2048) x 2^(E - 16).
#include <cstdint>

#include "sigformats/iso_io.h"

// Thrown for a value that has no scaling value.
struct CannotScale {
    double value;
};

// Appends the scaling value of value; throws CannotScale when value is not
// positive or needs an exponent outside -16 to 15.
void encodeScaling(IsoOutput& out, double value);
// Appends a channel preamble 0x80 and the scaling value of value per
// millimetre (per metre with 0x100000 or 0x400000 in flags), value being
// units per inch; a single 0x00 preamble for 0.
void writeScaling(IsoOutput& out, double value, int flags);
double decodeScaling(uint32_t scaling);
