/*
 * Turns packed option records into a template's option list and guards its fixed set of 14 values.
 * The list loader walks the bytes record by record: each parse returns how far it got, which is
 * where the next one starts, and the options count as loaded once the bytes are used up. Bad
 * indexes, counts and records are thrown as small structs and caught inside the template's
 * methods, whose callers see -1.
 */
#include "sigformats/kv_dynsig_template.h"

#include <algorithm>

#include "sigformats/byte_order.h"
#include "utility/lprintf.h"

namespace {
const char kOptionLoad[] = "KVDynSigTemplateOption::load";
const int kIdBit = 0x40;
}  // namespace

int KVDynSigTemplateOption::load(const unsigned char* data, int available)
{
    // Bit 0x40 of the kind byte announces a 2-byte id, so the header takes 5 bytes with it and 3
    // without. Testing available first keeps data[2] from being read when fewer than 3 bytes are
    // left; the check below then refuses the record.
    const int header = available >= 3 && (data[2] & kIdBit) ? 5 : 3;
    if (available < header) {
        throw TemplateBadParameter{kOptionLoad};
    }
    const int length = static_cast<int16_t>(readBig16(data));
    kind = data[2] & ~kIdBit;
    id = header == 5 ? static_cast<int16_t>(readBig16(data + 3)) : -1;
    value = 0;
    text.clear();
    const unsigned char* p = data + header;
    int consumed;
    switch (kind) {
    case kText:
        // The length counts the whole record, header included: 00 08 41 00 07 61 62 63 gives
        // header 5, id 7 and the text "abc". A length of 0x8000 or more turns negative and is
        // refused here. The other kinds take their size from the kind alone.
        if (length < header || length > available) {
            throw TemplateBadParameter{kOptionLoad};
        }
        text.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(length - header));
        return length;
    case kInt:
        consumed = header + 4;
        if (consumed <= available) {
            value = static_cast<int32_t>(readBig32(p));
        }
        break;
    case kByte:
        consumed = header + 1;
        if (consumed <= available) {
            value = p[0];
        }
        break;
    case kShort:
        consumed = header + 2;
        if (consumed <= available) {
            value = static_cast<int16_t>(readBig16(p));
        }
        break;
    default:
        throw TemplateBadParameter{kOptionLoad};
    }
    // A number whose bytes are cut off was not read above and is refused here.
    if (consumed > available) {
        throw TemplateBadParameter{kOptionLoad};
    }
    return consumed;
}

KVDynSigTemplate::KVDynSigTemplate() : mValues(kValueCount, 0), mOptionsLoaded(false) {}

int KVDynSigTemplate::clear()
{
    std::fill(mValues.begin(), mValues.end(), 0);
    mSignature.clear();
    mOptions.clear();
    mOptionsLoaded = false;
    return 0;
}

int KVDynSigTemplate::setSignature(const KVDynSigSignature& signature)
{
    mSignature = signature;
    return 0;
}

int KVDynSigTemplate::getTemplateSignature(const KVDynSigSignature** out) const
{
    *out = &mSignature;
    return 0;
}

int KVDynSigTemplate::getTemplateValue(int index, int* out) const
{
    try {
        if (index < 0 || index >= kValueCount) {
            throw TemplateOutOfRange{index};
        }
        *out = mValues[static_cast<size_t>(index)];
        return 0;
    } catch (const TemplateOutOfRange&) {
        return -1;
    }
}

int KVDynSigTemplate::setTemplateValues(const int* values, int count)
{
    try {
        if (count != kValueCount) {
            throw TemplateOutOfRange{count};
        }
        // Taking exactly 14 values keeps mValues at the size that the range check in
        // getTemplateValue relies on.
        mValues.assign(values, values + kValueCount);
        return 0;
    } catch (const TemplateOutOfRange&) {
        return -1;
    }
}

int KVDynSigTemplate::hasTimesRc(const KVDynSigTemplate* tmpl, int* out)
{
    if (tmpl == nullptr) {
        return -1;
    }
    *out = tmpl->mSignature.hasTimes() ? 1 : 0;
    return 0;
}

int KVDynSigTemplate::hasTemplate(int* out) const
{
    *out = mSignature.getDevice() != 0 && mSignature.getVectorCount() > 4 ? 1 : 0;
    return 0;
}

int KVDynSigTemplate::loadOptions(const unsigned char* data, int len)
{
    mOptionBytes.clear();
    mOptionsLoaded = false;
    mOptions.clear();
    int consumed = 0;
    while (consumed < len) {
        KVDynSigTemplateOption option;
        try {
            consumed += option.load(data + consumed, len - consumed);
        } catch (const TemplateBadParameter&) {
            lprintf(2, "%s(%p, %d): invalid options, cannot read option [%d]\n",
                    "KVDynSigTemplate::loadOptions", static_cast<const void*>(data), len,
                    static_cast<int>(mOptions.size()));
            // Options read before the bad one are dropped too, so a failure leaves an empty list
            // and no raw bytes.
            mOptions.clear();
            return -1;
        }
        mOptions.push_back(option);
    }
    // A len of 0 skips the loop and still counts as loaded, with no options.
    mOptionsLoaded = true;
    if (len > 0) {
        mOptionBytes.assign(data, data + len);
    }
    return 0;
}
