/*
 * Fills the settings of the simulated device: numbers pass through a table of ranges, and "bio"
 * chooses between the sine curve and the points of a stored signature. The signature is loaded
 * while the configuration is parsed, so an unreadable or damaged file fails the parse, with an
 * error text that names it, instead of surfacing during a capture.
 */
#include "connector/devices/mock_config.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>

#include "connector/config/config_sections.h"
#include "foundation/base/format_to_memory.h"
#include "platform/files/trusted_file.h"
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
    // This word never opens a file; an empty list of points stands for the curve.
    if (value == "sine") {
        points.clear();
        return true;
    }
    // A file that settings name: opened as a setting file (never through a
    // link another user may have made, never a device or a FIFO).
    const int descriptor = harvox::platform::openSettingFile(value.c_str(), INT_MAX);
    if (descriptor < 0) {
        setErrorText(bioError(value, std::strerror(errno)));
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char block[65536];
    ssize_t got = 0;
    // Ends at 0, the end of the file, or at a real error. A read interrupted by a signal is
    // repeated: it returns -1, which the maximum below turns into 0, so nothing is appended for
    // it.
    while ((got = read(descriptor, block, sizeof block)) > 0 || (got < 0 && errno == EINTR)) {
        bytes.insert(bytes.end(), block, block + std::max<ssize_t>(got, 0));
    }
    // Saved before close, which may overwrite errno and so falsify the reason reported below.
    const int error = errno;
    close(descriptor);
    if (got < 0) {
        setErrorText(bioError(value, std::strerror(error)));
        return false;
    }
    // The loader takes the length as an int, and a larger size would not survive the cast. The
    // bytes actually read are counted, as a file can grow while it is being read.
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        setErrorText(bioError(value, std::strerror(EFBIG)));
        return false;
    }
    // A signature file is configuration input: anything the loader throws
    // for it is a configuration error, not a failure of the request.
    try {
        KVDynSigSignature signature;
        const int rc = signature.loadSignature2(bytes.data(), static_cast<int>(bytes.size()), 0);
        // A bad signature can show itself in two ways, by a return code other than 0 or by an
        // exception; both end as an error text that names the file.
        if (rc != 0) {
            setErrorText(bioError(value, formatString("loadSignature2() failed, error %d", rc)));
            return false;
        }
        // Reached only after a successful load, so a file that the loader refuses adds no points.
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
        // Catches what is not derived from std::exception, where there is no text to pass on.
        setErrorText(bioError(value, "loadSignature2() failed"));
        return false;
    }
    return true;
}
