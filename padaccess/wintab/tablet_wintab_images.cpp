/*
 * Brings a background picture to the pad's LCD. setBackgroundImage first passes a chain of guards
 * (access, known device, session state, LCD kind, loaded module), each with its own log line or
 * status, and then chooses by driver and device id. Either the caller's bytes go unchanged to
 * WTUSetBackgroundImage, or monochrome rows are checked and rearranged in a local block that goes
 * to WTUSetBackground. setBackgroundText shares the access and state checks but ends in an error
 * code on every path.
 */
#include <vector>

#include "padaccess/pad/status_codes.h"
#include "padaccess/wintab/tablet_wintab.h"
#include "utility/lprintf.h"

namespace harvox::padaccess {

namespace {

const char kName[] = "KVTabletWintab::setBackgroundImage";

// Mirrors the byte by moving bit n to bit 7 - n: 0x01 becomes 0x80 and 0x06 becomes 0x60.
uint8_t reversedBits(uint8_t byte)
{
    uint8_t out = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if ((byte & (1u << bit)) != 0) {
            out = static_cast<uint8_t>(out | (0x80u >> bit));
        }
    }
    return out;
}

// Rows of (width + 7) / 8 bytes in reverse order; false when the data holds
// fewer bytes than the rows need.
bool reverseRows(const uint8_t* data, int length, int width, int height, std::vector<uint8_t>* block)
{
    const size_t row = static_cast<size_t>((width + 7) / 8);
    const size_t rows = static_cast<size_t>(height);
    // Checked before the block is touched. Longer data passes, and what follows the last row is
    // ignored.
    if (static_cast<size_t>(length) < row * rows) {
        return false;
    }
    block->assign(row * rows, 0);
    for (size_t i = 0; i < rows; ++i) {
        // Row i of the block comes from row rows - 1 - i of the data, so two rows 01 02 and 03 04
        // end up as 03 04 01 02. The bytes within a row keep their order.
        std::copy(data + (rows - 1 - i) * row, data + (rows - i) * row, block->begin() + static_cast<long>(i * row));
    }
    return true;
}

}  // namespace

int KVTabletWintab::setBackgroundImage(int destination, const void* data, int length, int x, int y, int width,
                                       int height)
{
    if (hasNoAccess(kName)) {
        return NO_ACCESS_ERR;
    }
    const int id = m_capabilities.getDeviceId();
    const int driver = m_capabilities.getDriverId();
    if (id == PAD_UNKNOWN_DEV) {
        lprintf3("%s(%s): wrong device(PAD_UNKNOWN_DEV)\n", kName, m_capabilities.getDeviceName().c_str());
        return NO_ACCESS_ERR;
    }
    // During acquisition an image is accepted only for the immediate destination, and only while
    // the flag for invisible ink is set.
    if (m_state == eAcquire && !(destination == eImmediateImage && (m_acquiryFlags & kFlagInkInvisible) != 0)) {
        lprintf3("%s(%s): cannot setBackgroundImage, wrong state(%s)\n", kName, m_capabilities.getDeviceName().c_str(),
                 stateName());
        return SESSION_ERR;
    }
    lprintf5("%s(%d, 0x%p, %d, %d, %d, %d, %d) - called\n", kName, id, data, length, x, y, width, height);
    if (m_capabilities.getLcdKind() != 2) {
        lprintf3("%s(%d, %d, 0x%p, %d) - no LCD device\n", kName, driver, id, data, length);
        return UNSUPPORTED_ERR;
    }
    WintabInterface* w = module();
    if (w == nullptr || !w->isLoaded()) {
        lprintf3("%s(%d, %d, 0x%p, %d) - driver not accessible\n", kName, driver, id, data, length);
        return NO_MODULE_ERR;
    }
    // One negative extent replaces both with the LCD size. This has to come before the edges are
    // computed: at (10, 20) with -1 by 5 on an 800 by 480 display they become 10 to 810 and 20 to
    // 500.
    if (width < 0 || height < 0) {
        m_capabilities.getLcdSize(&width, &height);
    }
    const int left = x, right = x + width, top = y, bottom = y + height;
    // Turns the module's result into a status: a zero return means UNSUPPORTED_ERR, a missing
    // entry point NO_MODULE_ERR.
    const auto passImage = [&](int target) {
        if (!w->has(eWTUSetBackgroundImage)) {
            lprintf3("%s(%d, %d, 0x%p, %d) - entry point WtUSetBackgroundImage not found\n", kName, driver, id, data,
                     length);
            return NO_MODULE_ERR;
        }
        return w->WTUSetBackgroundImage(target, data, length, left, right, top, bottom) != 0 ? 0 : UNSUPPORTED_ERR;
    };
    const auto needBackground = [&]() {
        if (w->has(eWTUSetBackground)) {
            return true;
        }
        lprintf3("%s(%d, %d, 0x%p, %d) - entry point WtUSetBackground not found\n", kName, driver, id, data, length);
        return false;
    };
    const auto activeOnly = [&]() {
        if (destination == eActiveImage) {
            return true;
        }
        lprintf3("%s(%d, %d): Device only supports eActiveImage\n", kName, driver, id);
        return false;
    };
    // Logs and hands back the error code, so that a branch can do both in one return.
    const auto wrongLength = [&](int expected) {
        lprintf3("%s(%d, %d, 0x%p, %d) - wrong image len, expect %d - got %d bytes\n", kName, driver, id, data, length,
                 expected, length);
        return PARAMETER_ERR;
    };
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int rowBytes = (width + 7) / 8;
    std::vector<uint8_t> block;
    // This driver and this id take the destination and the bytes as they are; none of the format
    // checks below apply to them.
    if (driver == 6 || id == 22) {
        return passImage(destination);
    }
    switch (id) {
    case 19:
    case 20:
    case 21:
        // A missing entry point is reported ahead of a wrong destination; passImage logs it and
        // returns the code.
        if (!w->has(eWTUSetBackgroundImage)) {
            return passImage(destination);
        }
        return activeOnly() ? passImage(eActiveImage) : UNSUPPORTED_ERR;
    case 8: {
        if (!needBackground()) {
            return NO_MODULE_ERR;
        }
        if (!activeOnly()) {
            return UNSUPPORTED_ERR;
        }
        // Counts whole bytes per row, while the block uses padded rows: 12 by 2 pixels expect 2
        // bytes of data in a block of 4, whose remaining bytes stay zero. A length of 0 is
        // accepted and leaves the block empty.
        const int expected = (width / 8) * height;
        if (length != 0 && length != expected) {
            return wrongLength(expected);
        }
        if (bytes != nullptr && length != 0) {
            // Exactly the data's bytes, each inverted, into the padded block.
            block.assign(static_cast<size_t>(rowBytes * height), 0);
            for (int i = 0; i < length; ++i) {
                block[static_cast<size_t>(i)] = static_cast<uint8_t>(~bytes[i]);
            }
        }
        break;
    }
    case 18:
        if (!needBackground()) {
            return NO_MODULE_ERR;
        }
        if (!activeOnly()) {
            return UNSUPPORTED_ERR;
        }
        // Without data the block stays empty and a null pointer is passed at the end.
        if (bytes != nullptr && length != 0 && !reverseRows(bytes, length, width, height, &block)) {
            return wrongLength(rowBytes * height);
        }
        break;
    case 17: {
        if (!w->has(eWTUSetBackground) && !w->has(eWTUSetBackgroundImage)) {
            // Called just for its log line; the result is already known to be false.
            needBackground();
            return NO_MODULE_ERR;
        }
        if (destination == eIdleImage) {
            lprintf3("%s(%d, %d): Device doesn't supports eIdleImage\n", kName, driver, id);
            return UNSUPPORTED_ERR;
        }
        const bool bitmapFile = bytes != nullptr && length >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
        // Null data and BMP files try the image entry first. A zero return is not final: null data
        // goes on to the older entry, whereas a BMP file ends just below, since its bytes are not
        // plain rows.
        if (w->has(eWTUSetBackgroundImage) && (bytes == nullptr || bitmapFile) &&
            w->WTUSetBackgroundImage(destination, data, length, left, right, top, bottom) != 0) {
            return 0;
        }
        if (bitmapFile) {
            lprintf2("%s(): Please update the Stepover Access Module, the actual version does not support BMP "
                     "files\n",
                     kName);
            return UNSUPPORTED_ERR;
        }
        if (!activeOnly()) {
            return UNSUPPORTED_ERR;
        }
        // The check at the top of this case asked for either entry point, so this one may still be
        // missing.
        if (!w->has(eWTUSetBackground)) {
            needBackground();
            return NO_MODULE_ERR;
        }
        if (bytes != nullptr && length != 0) {
            if (!reverseRows(bytes, length, width, height, &block)) {
                return wrongLength(rowBytes * height);
            }
            for (uint8_t& byte : block) {
                // Runs after the rows were reversed: 0x03 is mirrored to 0xC0 and then inverted to
                // 0x3F.
                byte = static_cast<uint8_t>(~reversedBits(byte));
            }
        }
        break;
    }
    default:
        // Ids without a case of their own are passed through when the entry exists. An exception
        // from the call is logged and ends in PARAMETER_ERR like a missing entry.
        if (w->has(eWTUSetBackgroundImage)) {
            lprintf3("%s(%d, %d, 0x%p, %d) - supports WTUSetBackgroundImage\n", kName, driver, id, data, length);
            try {
                return passImage(destination);
            } catch (...) {
                lprintf2("%s(%d, %d, 0x%p, %d): WTUSetBackgroundImage threw exception\n", kName, driver, id, data,
                         length);
            }
        }
        lprintf3("%s(%d, %d, 0x%p, %d) - unsupported device\n", kName, driver, id, data, length);
        return PARAMETER_ERR;
    }
    // Shared end of cases 8, 17 and 18, which have all refused destinations other than
    // eActiveImage by now. The call has no length argument, so a non-empty block must cover
    // rowBytes * height bytes.
    return w->WTUSetBackground(eActiveImage, block.empty() ? nullptr : block.data(), left, right, top, bottom) != 0
               ? 0
               : UNSUPPORTED_ERR;
}

int KVTabletWintab::setBackgroundText(const char*, int, int)
{
    static const char kTextName[] = "KVTabletWintab::setBackgroundText";
    if (hasNoAccess(kTextName)) {
        return NO_ACCESS_ERR;
    }
    // The state matters only for LCD kind 2; otherwise the answer is UNSUPPORTED_ERR even during
    // acquisition.
    if (m_capabilities.getLcdKind() == 2 && m_state == eAcquire) {
        lprintf3("%s(%s): cannot setBackgroundText, wrong state(%s)\n", kTextName,
                 m_capabilities.getDeviceName().c_str(), stateName());
        return SESSION_ERR;
    }
    return UNSUPPORTED_ERR;
}

}  // namespace harvox::padaccess
