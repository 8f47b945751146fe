// WTInfoA of the driver object: the interface, the default context and the
// device with the private indexes from 0x8001.
//
// Texts follow the Wintab convention: the call takes no size; a caller asks
// for the size with a null output first, then passes a buffer that large.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "paddriver/api/default_instance.h"
#include "paddriver/api/wtv_wintab.h"
#include "utility/lprintf.h"

namespace {

// Answers questions about the interface, the default context and the pad by category and index,
// returning the size of the answer or 0 for none. Plain values come from what the object already
// holds; the PnP text and the serial number are asked from the pad while unknown and then kept. A
// few device indexes write instead of read: they take their value through the output argument and
// change the open context object or the pad's serial number.
const char* const kInfo = "WTVWintab::CWTInfo";

int answer(void* output, const void* data, size_t size)
{
    if (output != nullptr) {
        std::memcpy(output, data, size);
    }
    return static_cast<int>(size);
}

// The count includes the terminating zero, so "Tolvane" answers 8.
int answerText(void* output, const std::string& text)
{
    return answer(output, text.c_str(), text.size() + 1);
}

int answer16(void* output, uint16_t value)
{
    return answer(output, &value, sizeof value);
}

int answer32(void* output, int32_t value)
{
    return answer(output, &value, sizeof value);
}

int answerAxis(void* output, int32_t maximum, uint32_t units, int32_t resolution)
{
    const HX_AXIS axis{0, maximum, units, resolution};
    if (output != nullptr) {
        std::memcpy(output, &axis, sizeof axis);
    }
    return sizeof axis;
}

}  // namespace

int WTVWintab::CWTInfo(uint32_t category, uint32_t index, void* output)
{
    switch (category) {
    case HX_WTI_INTERFACE:
        return infoInterface(index, output);
    case HX_WTI_DEFCONTEXT:
        return index == 0 ? answer(output, &mDefaultContext, sizeof mDefaultContext) : 0;
    case HX_WTI_DEVICES:
        return infoDevices(index, output);
    default:
        return 0;
    }
}

int WTVWintab::infoInterface(uint32_t index, void* output)
{
    switch (index) {
    case HX_IFC_WINTABID:
        // The name answers 0 until a pad was found and named; the versions below need no pad.
        return isInitialized() && mDefaultContext.lcName[0] != '\0' ? answerText(output, "Tolvane") : 0;
    case HX_IFC_SPECVERSION:
        return answer16(output, 0x0100);
    case HX_IFC_IMPLVERSION:
        return answer16(output, 0x0302);
    default:
        return 0;
    }
}

int WTVWintab::infoDevices(uint32_t index, void* output)
{
    const HX_LOGCONTEXTA& c = mDefaultContext;
    switch (index) {
    case HX_DVC_NAME:
        return isInitialized() && c.lcName[0] != '\0' ? answerText(output, c.lcName) : 0;
    case HX_DVC_HARDWARE:
        return answer16(output, 0);
    case HX_DVC_PKTRATE:
        return answer32(output, static_cast<int32_t>(c.lcPktRate));
    case HX_DVC_X:
        return answerAxis(output, c.lcInExtX - c.lcInOrgX + 1, 2, 65536000);
    case HX_DVC_Y:
        return answerAxis(output, c.lcInExtY - c.lcInOrgY + 1, 2, 65536000);
    case HX_DVC_NPRESSURE:
        return answerAxis(output, c.lcInExtZ - c.lcInOrgZ + 1, 0, 0);
    case HX_DVC_PNPID:
        return infoPnpId(output);
    case HX_DVC_SERIAL:
        return infoSerial(output);
    case HX_DVC_SETSERIAL:
        return infoSetSerial(output);
    case HX_DVC_PORTNAME:
        return answerText(output, mPortName);
    case HX_DVC_PENCOLOR:
    case HX_DVC_BACKCOLOR:
    case HX_DVC_PENTHICKNESS:
    case HX_DVC_CLIPRECT:
        return infoSetter(index, output);
    case HX_DVC_LCDWIDTH:
        return answer32(output, mLcdWidth);
    case HX_DVC_LCDHEIGHT:
        return answer32(output, mLcdHeight);
    case HX_DVC_COLORDEPTH:
        // Depends on the width alone: a pad 800 pixels wide answers 16, while 640 or less, also
        // the 0 before a pad is found, answers 1.
        return answer32(output, mLcdWidth <= 640 ? 1 : 16);
    case HX_DVC_RESOLUTION:
        return answer32(output, 2540);
    case HX_DVC_CONFIGURATION:
        return answerText(output, mConfigurationText);
    case HX_DVC_DEVICEPATH:
        // The path is copied only while it fits 260 bytes with its zero, so up to 259 characters.
        // From 260 on the buffer gets an empty text, and the answer, 261 for 260 characters, tells
        // the size it would need.
        if (mInterfacePath.size() >= 260) {
            if (output != nullptr) {
                *static_cast<char*>(output) = '\0';
            }
            return static_cast<int>(mInterfacePath.size() + 1);
        }
        return answerText(output, mInterfacePath);
    default:
        lprintf(3, "%s(WTI_DEVICES, %d): unknown subfunction request\n", kInfo, static_cast<int>(index));
        return 0;
    }
}

// The values to set travel in the output argument itself (0x8004 to 0x8006)
// or in four values it points to (0x8007); they need an open context object
// whose pad answers.
int WTVWintab::infoSetter(uint32_t index, void* output)
{
    if (mDriver == nullptr || !mDriver->isValid()) {
        return 0;
    }
    // For the colours and the thickness a null output is the value 0, not a size question: it is
    // set as such and answers 4.
    const int value = static_cast<int>(reinterpret_cast<intptr_t>(output));
    switch (index) {
    case HX_DVC_PENCOLOR:
        mDriver->setPenColor(value);
        return 4;
    case HX_DVC_BACKCOLOR:
        mDriver->setBackgroundColor(value);
        return 4;
    case HX_DVC_PENTHICKNESS:
        mDriver->setPenThickness(value);
        return 4;
    default:
        if (output != nullptr) {
            mDriver->setClipRect(static_cast<const int32_t*>(output));
        }
        return 16;
    }
}

int WTVWintab::infoPnpId(void* output)
{
    // Marked known once the pad was asked, even when its text is empty, so it is not asked a
    // second time. Without a driver the next call tries again.
    if (!mPnpKnown && isInitialized()) {
        std::unique_ptr<WTavrineDriver> temporary;
        if (WTavrineDriver* driver = validDriver(2, temporary)) {
            driver->getUid2(mPnpText);
            mPnpKnown = true;
        }
    }
    if (!mPnpKnown || mPnpText.empty()) {
        return 0;
    }
    answerText(output, mPnpText);
    return static_cast<int>(mPnpText.size());
}

int WTVWintab::infoSerial(void* output)
{
    if (output == nullptr) {
        return 8;
    }
    if (!mSerialKnown && isInitialized()) {
        std::unique_ptr<WTavrineDriver> temporary;
        if (WTavrineDriver* driver = validDriver(1, temporary)) {
            mSerialNumber = driver->getUid();
            mSerialKnown = true;
        }
    }
    // Eight hex digits fill the 8 bytes and leave no terminator; a shorter number is padded with
    // zero bytes, 0xbeef giving "beef" and four zeros. When the pad could not be asked, the number
    // held so far is used, at first 0.
    char text[9] = {};
    std::snprintf(text, sizeof text, "%x", mSerialNumber);
    std::memcpy(output, text, 8);
    return 8;
}

int WTVWintab::infoSetSerial(const void* input)
{
    if (input == nullptr) {
        lprintf(2, "%s(DVC_SETSERIAL): illegal parameter, wrong Serial ID (NULL)\n", kInfo);
        return 0;
    }
    // The input need not end in a zero: 8 bytes are read and the ninth here ends the text. With a
    // prefix six digits remain, so "0x00beef" gives 0xbeef.
    char text[9] = {};
    std::memcpy(text, input, 8);
    const char* digits = text;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits += 2;
    }
    // strtoul would skip blanks, take a sign and answer 0 for no digits at all, so the first digit
    // is checked here.
    if (!std::isxdigit(static_cast<unsigned char>(digits[0]))) {
        lprintf(2, "%s(DVC_SETSERIAL): illegal parameter, wrong Serial ID\n", kInfo);
        return 0;
    }
    const auto value = static_cast<uint32_t>(std::strtoul(digits, nullptr, 16));
    if (mSerialKnown && value == mSerialNumber) {
        return 8;
    }
    if (!isInitialized()) {
        return 0;
    }
    std::unique_ptr<WTavrineDriver> temporary;
    WTavrineDriver* driver = validDriver(1, temporary);
    if (driver == nullptr) {
        return 0;
    }
    markSerialUnknownIfSamePad(*this);
    driver->setDeviceId(value);
    // The number is read back, so the object keeps what the pad reports. The known flag is set
    // last and so holds even if the call above cleared it on this object.
    mSerialNumber = driver->getUid();
    mSerialKnown = true;
    return 8;
}
