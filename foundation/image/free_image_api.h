#pragma once
// The FreeImage library as the image classes use it: loaded at run time as
// the module "KVFreeImage_1.dll", every entry point resolved by name, one
// binding for the whole process. Only the types and declarations of the
// library's header are used; nothing is linked.
#include <FreeImage.h>

#include <string>

#include "foundation/base/mutex.h"
#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex::freeimage {

// Every entry point that is bound, in binding order; all are required.
#define NUBEX_FREEIMAGE_ENTRY_POINTS(X)                                                             \
    X(FreeImage_AcquireMemory) X(FreeImage_Allocate) X(FreeImage_AppendPage) X(FreeImage_Clone)     \
    X(FreeImage_CloseMemory) X(FreeImage_CloseMultiBitmap) X(FreeImage_ColorQuantizeEx)            \
    X(FreeImage_ConvertTo24Bits) X(FreeImage_ConvertTo32Bits) X(FreeImage_ConvertToGreyscale)      \
    X(FreeImage_Copy) X(FreeImage_CreateICCProfile) X(FreeImage_DeletePage)                        \
    X(FreeImage_DestroyICCProfile) X(FreeImage_FlipHorizontal) X(FreeImage_FlipVertical)           \
    X(FreeImage_GetBPP) X(FreeImage_GetColorsUsed) X(FreeImage_GetColorType)                       \
    X(FreeImage_GetDotsPerMeterX) X(FreeImage_GetDotsPerMeterY) X(FreeImage_GetFIFFromFilename)    \
    X(FreeImage_GetFileType) X(FreeImage_GetFileTypeFromMemory) X(FreeImage_GetHeight)             \
    X(FreeImage_GetICCProfile) X(FreeImage_GetImageType) X(FreeImage_GetLockedPageNumbers)         \
    X(FreeImage_GetMetadata) X(FreeImage_GetPageCount) X(FreeImage_GetPalette)                     \
    X(FreeImage_GetPixelColor) X(FreeImage_GetPixelIndex) X(FreeImage_GetScanLine)                 \
    X(FreeImage_GetTagKey) X(FreeImage_GetTagType) X(FreeImage_GetTagValue)                        \
    X(FreeImage_GetTransparencyTable) X(FreeImage_GetWidth) X(FreeImage_Initialise)                \
    X(FreeImage_InsertPage) X(FreeImage_Invert) X(FreeImage_Load) X(FreeImage_LoadFromMemory)      \
    X(FreeImage_LoadMultiBitmapFromMemory) X(FreeImage_LockPage) X(FreeImage_OpenMemory)           \
    X(FreeImage_OpenMultiBitmap) X(FreeImage_OpenMultiBitmapFromHandle) X(FreeImage_Rescale)       \
    X(FreeImage_Rotate) X(FreeImage_Save) X(FreeImage_SaveMultiBitmapToHandle)                     \
    X(FreeImage_SaveMultiBitmapToMemory) X(FreeImage_SaveToMemory) X(FreeImage_SetDotsPerMeterX)   \
    X(FreeImage_SetDotsPerMeterY) X(FreeImage_SetOutputMessage) X(FreeImage_SetPixelColor)         \
    X(FreeImage_SetPixelIndex) X(FreeImage_SetTransparencyTable) X(FreeImage_SetTransparent)       \
    X(FreeImage_Threshold) X(FreeImage_Unload) X(FreeImage_UnlockPage) X(FreeImage_GetVersion)     \
    X(FreeImage_IsTransparent) X(FreeImage_GetFIFFromFilenameU) X(FreeImage_GetFileTypeU)          \
    X(FreeImage_LoadU) X(FreeImage_SaveU)

struct Api {
#define NUBEX_FREEIMAGE_FIELD(name) decltype(&::name) name = nullptr;
    NUBEX_FREEIMAGE_ENTRY_POINTS(NUBEX_FREEIMAGE_FIELD)
#undef NUBEX_FREEIMAGE_FIELD
};

// The bound entry points; valid only after a successful binding.
const Api& api();

// The frame of every locked image operation: holds the process-wide lock,
// routes the library's messages on this thread into the operation's error
// text, and binds the library (which clears the error text). A nested frame
// on the same thread routes to its own text and gives the route back to the
// outer frame when it ends.
class LockedOperation : private NonCopyable {
public:
    explicit LockedOperation(std::string& errorText);
    ~LockedOperation();

    // False when the library could not be bound; the error text says why.
    bool bound() const { return mBound; }

private:
    MutexLock mLock;
    std::string* mOuterTarget;
    bool mBound;
};

// What the message callback does with a library message: it replaces the
// error text that the current thread's innermost frame routes to, if any.
void routeMessage(const char* message);

}  // namespace de::quorvel::nubex::freeimage
