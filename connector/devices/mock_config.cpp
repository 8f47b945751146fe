#include "connector/devices/mock_config.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>

#include "connector/config/config_sections.h"
#include "foundation/base/format_to_memory.h"
#include "sigformats/kv_dynsig_signature.h"

using de::quorvel::nubex::formatString;

namespace {

// A failure of the "bio" file, which it names.
std::string bioError(const std::string& file, const std::string& reason)
{
    return "bio file " + file + ": " + reason;
}

}  // namespace

MockConfig::MockConfig() : Config(config_sections::kMockDevice) {}

bool MockConfig::setValue(const std::string& key, const std::string& value)
{
    struct IntKey {
        const char* name;
        int MockConfig::*member;
        int minimum;
        int maximum;
    };
    static const IntKey intKeys[] = {
        {"captureWidth", &MockConfig::captureWidth, 1, 99999},
        {"captureHeight", &MockConfig::captureHeight, 1, 99999},
        {"displayWidth", &MockConfig::displayWidth, 1, 99999},
        {"displayHeight", &MockConfig::displayHeight, 1, 99999},
        {"sampleRate", &MockConfig::sampleRate, 1, 1000},
        {"samples", &MockConfig::samples, 0, 99999},
    };
    for (const IntKey& intKey : intKeys) {
        if (key == intKey.name)
            return getInteger(key, value, &(this->*intKey.member), intKey.minimum, intKey.maximum);
    }
    if (key == "bio")
        return loadBio(value);
    setErrorText(formatString("unknown key \"%s\"", key.c_str()));
    return false;
}

bool MockConfig::loadBio(const std::string& value)
{
    if (value == "sine") {
        points.clear();
        return true;
    }
    std::ifstream file(value, std::ios::binary);
    if (!file) {
        setErrorText(bioError(value, std::strerror(errno)));
        return false;
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                           std::istreambuf_iterator<char>());
    if (file.bad()) {
        setErrorText(bioError(value, std::strerror(errno)));
        return false;
    }
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        setErrorText(bioError(value, std::strerror(EFBIG)));
        return false;
    }
    // A signature file is configuration input: anything the loader throws
    // for it is a configuration error, not a failure of the request.
    try {
        KVDynSigSignature signature;
        const int rc = signature.loadSignature2(bytes.data(), static_cast<int>(bytes.size()), 0);
        if (rc != 0) {
            setErrorText(bioError(value, formatString("loadSignature2() failed, error %d", rc)));
            return false;
        }
        const int count = signature.getVectorCount();
        for (int i = 0; i < count; ++i) {
            CaptureSample point;
            signature.getVector(i, point.x, point.y, point.pressure, point.time);
            points.push_back(point);
        }
    } catch (const std::exception& e) {
        setErrorText(bioError(value, formatString("loadSignature2() failed: %s", e.what())));
        return false;
    } catch (...) {
        setErrorText(bioError(value, "loadSignature2() failed"));
        return false;
    }
    return true;
}
