#pragma once
// A signature with 14 template values and a list of options, stored in the
// container under structure type 2. Nothing in the capture path makes one;
// the container reads and writes them.
#include <string>
#include <vector>

#include "sigformats/kv_dynsig_signature.h"

// Thrown (and caught inside) for a bad value index or count.
struct TemplateOutOfRange {
    int value;
};

// Thrown by KVDynSigTemplateOption::load; carries the operation's name.
struct TemplateBadParameter {
    std::string name;
};

struct KVDynSigTemplateOption {
    enum Kind { kText = 1, kInt = 2, kByte = 3, kShort = 4 };

    // Fills the option from the option record at data, of which available
    // bytes may be read, and returns the bytes consumed. An unknown kind or a
    // record that does not fit throws TemplateBadParameter.
    int load(const unsigned char* data, int available);

    int kind = 0;
    int id = -1;
    int value = 0;
    std::string text;
};

class KVDynSigTemplate {
public:
    static const int kValueCount = 14;

    KVDynSigTemplate();

    int clear();
    int clearRc() { return clear(); }
    int setSignature(const KVDynSigSignature& signature);
    int getTemplateSignature(const KVDynSigSignature** out) const;
    int getTemplateValue(int index, int* out) const;
    int setTemplateValues(const int* values, int count);
    static int hasTimesRc(const KVDynSigTemplate* tmpl, int* out);
    // *out = 1 when the device number is not 0 and there are more than 4
    // vectors.
    int hasTemplate(int* out) const;
    int loadOptions(const unsigned char* data, int len);
    int loadOptionsRc(const unsigned char* data, int len) { return loadOptions(data, len); }

    const std::vector<KVDynSigTemplateOption>& getOptions() const { return mOptions; }
    const std::vector<unsigned char>& getOptionBytes() const { return mOptionBytes; }
    bool optionsLoaded() const { return mOptionsLoaded; }

private:
    KVDynSigSignature mSignature;
    std::vector<int> mValues;
    std::vector<KVDynSigTemplateOption> mOptions;
    std::vector<unsigned char> mOptionBytes;
    bool mOptionsLoaded;
};
