#pragma once
// The image formats, rescaling filters and save options of Image, and how
// they map onto the FreeImage library's codes.
#include <cstddef>
#include <cstdint>

namespace de::quorvel::nubex::imageformat {

struct Format {
    const char* name;
    const char* otherName;  // null when the format has one name
    int code;               // Image's format code
    int libraryFormat;      // FREE_IMAGE_FORMAT
};

// Format code 0 stands for "the format the image was loaded from" (saving
// only), 1 for "no known format".
constexpr int kFromImage = 0;
constexpr int kUnknown = 1;

// The row of a format code or of a library format; null when there is none.
const Format* byCode(int code);
const Format* byLibraryFormat(int libraryFormat);

// The library format of a table format that the data's first bytes show by
// their signature; -1 (FIF_UNKNOWN) when they show none.
int libraryFormatBySignature(const unsigned char* data, size_t size);

// The library's rescaling filter for a filter code 0 to 5; -1 for others.
int libraryFilter(int filterCode);

// Option flags of Image::save: bit 0 interlaced or progressive, bit 1 with
// bits 24 to 31 the compression, bit 2 with bits 16 to 23 the JPEG quality,
// bits 12 to 15 the TIFF compression (0 to 8); bits 3 to 11 are reserved.
bool saveOptionsValid(unsigned options);

// The library's save flags for a format, the option flags and whether the
// image holds CMYK data.
int librarySaveFlags(int libraryFormat, unsigned options, bool cmyk);

// Whether a GIF's logical screen and every frame fit within maxPixels and
// the frames lie inside the screen. The library decodes GIFs onto a canvas of
// the screen's size and cannot read their size without decoding them.
bool gifSizeAcceptable(const unsigned char* data, size_t size, uint64_t maxPixels);

}  // namespace de::quorvel::nubex::imageformat
