// The shipped plug-ins reach the pad through hidraw and usbfs.
#include "vcclient/hidraw_pad_backend.h"

namespace zerr {

std::unique_ptr<HidPadBackend> createHidPadBackend() { return makeHidrawPadBackend(); }

}  // namespace zerr
