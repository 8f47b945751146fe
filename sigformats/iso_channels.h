#pragma once
// Channels of an ISO/IEC 19794-7 representation, by bit of the inclusion
// field, and the preamble bits of their descriptions.

const int kChannelX = 15;
const int kChannelY = 14;
const int kChannelT = 8;
const int kChannelDT = 7;
const int kChannelF = 6;
const int kChannelS = 5;

const unsigned kIncludeX = 1u << kChannelX;
const unsigned kIncludeY = 1u << kChannelY;
const unsigned kIncludeT = 1u << kChannelT;
const unsigned kIncludeDT = 1u << kChannelDT;
const unsigned kIncludeF = 1u << kChannelF;
const unsigned kIncludeXYF = kIncludeX | kIncludeY | kIncludeF;

const unsigned kPreScaling = 0x80;
const unsigned kPreMinimum = 0x40;
const unsigned kPreMaximum = 0x20;
const unsigned kPreAverage = 0x10;
const unsigned kPreDeviation = 0x08;
const unsigned kPreConstant = 0x04;
const unsigned kPreLinearRemoved = 0x02;
const unsigned kPreReserved = 0x01;

// Channels whose values are signed (stored value minus 0x8000).
inline bool isSignedChannel(int bit)
{
    return bit == 15 || bit == 14 || (bit >= 9 && bit <= 12) || bit == 4 || bit == 3;
}

// Offset that turns a signed coordinate into its stored 16-bit value.
const int kSignedOffset = 0x8000;

// The vendor extended data: "ZOLQ" and {type, 2-byte length, value} records.
const char kVendorTag[] = "ZOLQ";
const int kVendorTagSize = 4;
const int kVendorFirst = 1;
const int kVendorDevice = 2;
const int kVendorSerial = 3;
