/*
 * Finds the pad modules registered in the registry, loads them and wraps their KVGT entry points.
 * registeredModules runs the search once; for each manufacturer and model key the search reads a
 * library path and keeps a KVGenericModule if loadModule accepts it. The wrappers then call
 * through the shared table of entry points, and a common guard turns exceptions into INTERNAL_ERR
 * and logs failures. Device configurations leave getDeviceList packed together with manufacturer
 * and model, and unpackConfig takes them apart again. The load count kept for each path decides
 * when a library is terminated and freed.
 */
#include "padaccess/generic/generic_module.h"

#include <sys/stat.h>

#include <cstring>
#include <exception>
#include <mutex>

#include "foundation/stream/base64_decoder.h"
#include "foundation/stream/base64_encoder.h"
#include "padaccess/modules/module_counts.h"
#include "padaccess/pad/status_codes.h"
#include "platform/modules/dynamic_module.h"
#include "platform/text/environment_strings.h"
#include "platform/registry/registry_narrow.h"
#include "platform/files/trusted_file.h"
#include "utility/config/kvconfig.h"
#include "utility/lprintf.h"

namespace harvox::padaccess {

using de::quorvel::nubex::Base64Decoder;
using de::quorvel::nubex::Base64Encoder;

// The pointers stay null until loadModule fills them and become null again in forget. The wrappers
// call them without a check, so they may be used only after loadModule has returned true. Even
// then one of each pair, getDeviceList or getDeviceList2 and createSession or createSession2, may
// be null.
struct KVGenericModule::Entries {
    KVGT_GetVersion_t getVersion = nullptr;
    KVGT_FreeDeviceList_t freeDeviceList = nullptr;
    KVGT_GetDeviceList_t getDeviceList = nullptr;
    KVGT_GetDeviceList2_t getDeviceList2 = nullptr;
    KVGT_Initialize_t initialize = nullptr;
    KVGT_Terminate_t terminate = nullptr;
    KVGT_CreateSession_t createSession = nullptr;
    KVGT_CreateSession2_t createSession2 = nullptr;
    KVGT_FreeSession_t freeSession = nullptr;
    KVGT_GetInfoInt_t getInfoInt = nullptr;
    KVGT_GetInfoRect_t getInfoRect = nullptr;
    KVGT_GetInfoString_t getInfoString = nullptr;
    KVGT_SetInfoInt_t setInfoInt = nullptr;
    KVGT_SetInfoRect_t setInfoRect = nullptr;
    KVGT_SetImage_t setImage = nullptr;
    KVGT_ClearImage_t clearImage = nullptr;
    KVGT_Connect_t connect = nullptr;
    KVGT_Disconnect_t disconnect = nullptr;
    KVGT_Open_t open = nullptr;
    KVGT_Close_t close = nullptr;
    KVGT_SetCallback_t setCallback = nullptr;
};

namespace {

// Below this key lies one level of manufacturer keys, and below each of those the model keys,
// whose "Driver" value names the library.
const char kRegistryPath[] = "Software\\Quorvel\\Pad\\Win64";
const char kSearch[] = "searchRegisteredModules";
constexpr uint32_t kNameSize = 520;

// The buffer is sized before encoding: four characters for each full group of three bytes, plus 16
// that cover the last partial group. Ten bytes need 16 characters and get 10 / 3 * 4 + 16 = 28.
// The real length is known only after end(), and the string is then cut to it.
std::string base64Encode(const std::string& bytes)
{
    std::string out(bytes.size() / 3 * 4 + 16, '\0');
    Base64Encoder encoder(&out[0], static_cast<int>(out.size()), 0, 0);
    encoder.encode(bytes.data(), static_cast<int>(bytes.size()));
    encoder.end();
    int length = 0;
    encoder.getOutput(length);
    out.resize(static_cast<size_t>(length));
    return out;
}

// Succeeds only if the decoder takes the whole text and also accepts its end, so a text with a
// foreign tail is refused. The output is assigned on success alone; on failure the caller's string
// keeps its old content.
bool base64Decode(const std::string& text, std::string* bytes)
{
    try {
        // Three bytes for each four characters plus a reserve: 16 characters hold at most 12 bytes
        // and get 28.
        std::string out(text.size() / 4 * 3 + 16, '\0');
        Base64Decoder decoder(&out[0], static_cast<int>(out.size()), 0);
        if (decoder.decode(text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size()) ||
            !decoder.end()) {
            return false;
        }
        int length = 0;
        decoder.getOutput(length);
        out.resize(static_cast<size_t>(length));
        *bytes = out;
        return true;
    } catch (...) {
        // The text comes from a configuration string, so a decoder exception counts as malformed
        // input like any other.
        return false;
    }
}

// A module path the layer may load: absolute, a regular file, and trusted
// by root when the process runs as root.
bool acceptablePath(const std::string& file)
{
    // stat follows symbolic links, so type and trust are judged on the file a link points to.
    struct stat status {};
    // The order matters: file[0] is looked at only for a non-empty name, and the mode only after
    // stat has filled the structure.
    if (file.empty() || file[0] != '/' || stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    // For a process that does not run as root the trust check is skipped, and any absolute path to
    // a regular file passes.
    return !platform::runningAsRoot() || platform::trustedByRoot(status);
}

// Gives null for a missing symbol. The cast cannot be checked, so the type named by the caller
// must match the function of that name.
template <typename Function>
Function entry(void* module, const char* name)
{
    return reinterpret_cast<Function>(::platform::findModuleSymbol(module, name));
}

// The library path of one model key: REG_SZ as it is, REG_EXPAND_SZ expanded;
// false (logged where the text says so) for anything else.
bool readDriverPath(HxRegKey modelKey, const std::string& modelPath, std::string* path)
{
    // 520 characters of UTF-16, as UTF-8.
    char value[kNameSize * 3] = {};
    // One byte is held back for the terminator: the buffer has 520 * 3 = 1560 bytes and the query
    // is offered 1559.
    uint32_t type = 0, size = sizeof value - 1;
    const long rc = hx_reg_query_value_narrow(modelKey, "Driver", &type, value, &size);
    if (rc != 0) {
        lprintf3("KVTablet_Generic.%s(): cannot read registry entry %s\\Driver, rc = %d\n", kSearch, modelPath.c_str(),
                 static_cast<int>(rc));
        return false;
    }
    // The query has replaced size with the length of the value. The terminator is written here in
    // case the stored value has none, and the minimum keeps the index inside the buffer.
    value[std::min<size_t>(size, sizeof value - 1)] = '\0';
    if (type == HX_REG_SZ) {
        *path = value;
        return true;
    }
    if (type != HX_REG_EXPAND_SZ) {
        return false;
    }
    char expanded[kNameSize * 3];
    const uint32_t needed = hx_expand_environment_strings(value, expanded, sizeof expanded);
    // Zero means that the expansion failed, and a number above the buffer size that the result did
    // not fit. Neither leaves a complete path in the buffer.
    if (needed == 0 || needed > sizeof expanded) {
        lprintf3("KVTablet_Generic.%s(): cannot expand string %s, rc %d\n", kSearch, value, static_cast<int>(needed));
        return false;
    }
    *path = expanded;
    return true;
}

// The index-th sub-key's name; false at the end or on an error (logged,
// naming the manufacturer when the key is one).
bool subKey(HxRegKey key, uint32_t index, std::string* name, const std::string* manufacturer)
{
    char buffer[kNameSize];
    // Goes in as the capacity of the buffer, so it has to be set afresh before each enumeration
    // call.
    uint32_t size = sizeof buffer;
    const long rc = hx_reg_enum_key(key, index, buffer, &size);
    if (rc == 0) {
        *name = buffer;
        return true;
    }
    // 259 is the normal end of the enumeration and is not logged. The caller sees false for the
    // end and for an error alike, so an error also ends its loop and the keys behind it are not
    // visited.
    if (rc != 259 && manufacturer == nullptr) {
        lprintf2("KVTablet_Generic.%s(): Cannot enumerate Manufacturer subkeys, Index %d, rc %d\n", kSearch,
                 static_cast<int>(index), static_cast<int>(rc));
    } else if (rc != 259) {
        lprintf2("KVTablet_Generic.%s(): Cannot enumerate Model subkeys(%s), Index %d, rc %d\n", kSearch,
                 manufacturer->c_str(), static_cast<int>(index), static_cast<int>(rc));
    }
    return false;
}

}  // namespace

// Loads nothing. The entry table exists from the start but holds null pointers until loadModule
// succeeds.
KVGenericModule::KVGenericModule(const std::string& manufacturer, const std::string& model)
    : m_manufacturer(manufacturer), m_model(model), m_entries(std::make_unique<Entries>())
{
}

// The count is lowered only if this object holds a library, and only the object that brings it to
// zero terminates and frees. Terminate has to come first, because its code lies in the library
// being freed. Exceptions are caught because one that left a destructor would end the process.
KVGenericModule::~KVGenericModule()
{
    if (m_hModule != nullptr && DecrementModulCount(m_path) <= 0) {
        try {
            m_entries->terminate();
        } catch (const std::exception& e) {
            lprintf2("%s(%s): cannot KVGT_Terminate, exception %s\n", "KVGenericModule::~KVGenericModule",
                     m_path.c_str(), e.what());
        } catch (...) {
            lprintf2("%s(%s): cannot KVGT_Terminate, unspecified exception\n", "KVGenericModule::~KVGenericModule",
                     m_path.c_str());
        }
        ::platform::freeModule(m_hModule);
    }
    m_hModule = nullptr;
}

// Undoes a load that loadModule cannot complete. With the handle null the destructor finds nothing
// to do, so the count is not lowered twice, and the cleared table keeps no pointers into a freed
// library.
void KVGenericModule::forget()
{
    if (m_hModule != nullptr && DecrementModulCount(m_path) <= 0) {
        ::platform::freeModule(m_hModule);
    }
    m_hModule = nullptr;
    *m_entries = Entries{};
}

bool KVGenericModule::loadModule(const std::string& path)
{
    static const char kName[] = "KVGenericModule::loadModule";
    // Stored before any check, because the log messages and the module count use it as their key.
    m_path = path;
    if (path.empty()) {
        return false;
    }
    // The file that is checked must be the file that is loaded, so both steps use this translated
    // name. The registered path serves only for the count and the log.
    const std::string file = ::platform::moduleFileName(path);
    if (!acceptablePath(file)) {
        lprintf2("%s(%s): refused Module, not an absolute path to a trusted regular file\n", kName, path.c_str());
        return false;
    }
    try {
        ::platform::ModuleError error;
        m_hModule = ::platform::loadModule(file.c_str(), &error);
        // A null handle and an exception are logged differently but end at the same test below.
        if (m_hModule == nullptr) {
            lprintf2("%s(%s): cannot load Module, error code %d\n", kName, path.c_str(), static_cast<int>(error.code));
        }
    } catch (const std::exception& e) {
        lprintf2("%s(%s): cannot load Module, exception %s\n", kName, path.c_str(), e.what());
    } catch (...) {
        lprintf2("%s(%s): cannot load Module, unspecified exception\n", kName, path.c_str());
    }
    if (m_hModule == nullptr) {
        return false;
    }
    // Counted only after a successful load and under the same path that forget and the destructor
    // use, so increments and decrements pair up.
    IncrementModulCount(path);
    void* const h = m_hModule;
    Entries& e = *m_entries;
    // Building this array does the real work: each row looks up a symbol, stores it in the entry
    // table and notes whether it was found. A new entry point needs its name twice in a row, once
    // for the log and once for the lookup, and the two must agree.
    const struct {
        const char* name;
        bool present;
        bool required;
    } found[] = {
        {"KVGT_GetVersion", (e.getVersion = entry<KVGT_GetVersion_t>(h, "KVGT_GetVersion")) != nullptr, true},
        {"KVGT_FreeDeviceList", (e.freeDeviceList = entry<KVGT_FreeDeviceList_t>(h, "KVGT_FreeDeviceList")) != nullptr,
         true},
        {"KVGT_GetDeviceList", (e.getDeviceList = entry<KVGT_GetDeviceList_t>(h, "KVGT_GetDeviceList")) != nullptr,
         false},
        {"KVGT_GetDeviceList2", (e.getDeviceList2 = entry<KVGT_GetDeviceList2_t>(h, "KVGT_GetDeviceList2")) != nullptr,
         false},
        {"KVGT_Initialize", (e.initialize = entry<KVGT_Initialize_t>(h, "KVGT_Initialize")) != nullptr, true},
        {"KVGT_Terminate", (e.terminate = entry<KVGT_Terminate_t>(h, "KVGT_Terminate")) != nullptr, true},
        {"KVGT_CreateSession", (e.createSession = entry<KVGT_CreateSession_t>(h, "KVGT_CreateSession")) != nullptr,
         false},
        {"KVGT_CreateSession2", (e.createSession2 = entry<KVGT_CreateSession2_t>(h, "KVGT_CreateSession2")) != nullptr,
         false},
        {"KVGT_FreeSession", (e.freeSession = entry<KVGT_FreeSession_t>(h, "KVGT_FreeSession")) != nullptr, true},
        {"KVGT_GetInfoInt", (e.getInfoInt = entry<KVGT_GetInfoInt_t>(h, "KVGT_GetInfoInt")) != nullptr, true},
        {"KVGT_GetInfoRect", (e.getInfoRect = entry<KVGT_GetInfoRect_t>(h, "KVGT_GetInfoRect")) != nullptr, true},
        {"KVGT_GetInfoString", (e.getInfoString = entry<KVGT_GetInfoString_t>(h, "KVGT_GetInfoString")) != nullptr,
         true},
        {"KVGT_SetInfoInt", (e.setInfoInt = entry<KVGT_SetInfoInt_t>(h, "KVGT_SetInfoInt")) != nullptr, true},
        {"KVGT_SetInfoRect", (e.setInfoRect = entry<KVGT_SetInfoRect_t>(h, "KVGT_SetInfoRect")) != nullptr, true},
        {"KVGT_SetImage", (e.setImage = entry<KVGT_SetImage_t>(h, "KVGT_SetImage")) != nullptr, true},
        {"KVGT_ClearImage", (e.clearImage = entry<KVGT_ClearImage_t>(h, "KVGT_ClearImage")) != nullptr, true},
        {"KVGT_Connect", (e.connect = entry<KVGT_Connect_t>(h, "KVGT_Connect")) != nullptr, true},
        {"KVGT_Disconnect", (e.disconnect = entry<KVGT_Disconnect_t>(h, "KVGT_Disconnect")) != nullptr, true},
        {"KVGT_Open", (e.open = entry<KVGT_Open_t>(h, "KVGT_Open")) != nullptr, true},
        {"KVGT_Close", (e.close = entry<KVGT_Close_t>(h, "KVGT_Close")) != nullptr, true},
        {"KVGT_SetCallback", (e.setCallback = entry<KVGT_SetCallback_t>(h, "KVGT_SetCallback")) != nullptr, true},
    };
    // The paired functions are marked optional in the table, so this is where one of each pair is
    // demanded. A module with only KVGT_GetDeviceList2 and KVGT_CreateSession is complete.
    bool complete = (e.getDeviceList != nullptr || e.getDeviceList2 != nullptr) &&
                    (e.createSession != nullptr || e.createSession2 != nullptr);
    // Runs through the whole table even after a failure, so the log names each missing entry
    // point. A missing optional one is logged but does not change the outcome.
    for (const auto& f : found) {
        if (!f.present) {
            lprintf2("%s(): cannot find entrypoint %s in %s\n", kName, f.name, path.c_str());
            complete = complete && !f.required;
        }
    }
    // Must be decided before initialize, which would be a null pointer in an incomplete module.
    if (!complete) {
        forget();
        lprintf2("%s(%s): Module does not implement KVTabletAccess interface\n", kName, path.c_str());
        return false;
    }
    bool initialised = false;
    try {
        // Only 0 counts as initialised; a positive result is treated as a failure too, unlike in
        // the other calls.
        initialised = e.initialize() == 0;
    } catch (const std::exception& x) {
        lprintf2("%s(%s): cannot KVGT_Initialize, exception %s\n", kName, path.c_str(), x.what());
    } catch (...) {
        lprintf2("%s(%s): cannot KVGT_Initialize, unspecified exception\n", kName, path.c_str());
    }
    if (initialised) {
        int version = -1;
        // The version stays -1 if the query fails. Accepted are 1 up to the version this code was
        // built with, so a module with a newer interface is turned away.
        if (getVersion(&version) >= 0 && version >= 1 && version <= KVGT_INTERFACE_VERSION) {
            lprintf3("%s(%s): Initialized driver\n", kName, path.c_str());
            return true;
        }
        lprintf2("%s(%s): unknown interface version, 1 <= %d <= %d\n", kName, path.c_str(), version,
                 KVGT_INTERFACE_VERSION);
    }
    // Reached after a failed initialisation as well as after an unsuitable version; both give the
    // library back.
    forget();
    return false;
}

// Runs one call into the module and keeps its exceptions from reaching the pad code. Results pass
// through unchanged, negative ones with a log entry; an exception becomes INTERNAL_ERR. A caller
// therefore needs to test only for a negative result.
template <typename Call>
int KVGenericModule::guarded(const char* operation, const char* entryName, Call call)
{
    try {
        const int result = call();
        if (result < 0) {
            lprintf2("%s(%s): cannot %s returns error %d\n", operation, m_path.c_str(), entryName, result);
        }
        return result;
    } catch (const std::exception& e) {
        lprintf2("%s(%s): cannot %s, exception %s\n", operation, m_path.c_str(), entryName, e.what());
    } catch (...) {
        lprintf2("%s(%s): cannot %s, unspecified exception\n", operation, m_path.c_str(), entryName);
    }
    return INTERNAL_ERR;
}

int KVGenericModule::getVersion(int* version)
{
    // The module writes to a local of the interface's own width, and the caller's variable changes
    // only on success. getInfoInt and getInfoRect work the same way.
    int32_t value = -1;
    const int result = guarded("KVGenericModule::getVersion", "KVGT_GetVersion",
                               [&] { return m_entries->getVersion(&value); });
    if (result >= 0) {
        *version = value;
    }
    return result;
}

// Returns the number of devices or a negative error. Both vectors are emptied first, so after an
// error they hold no devices of an earlier call, and they stay parallel: entry i of one belongs to
// entry i of the other.
int KVGenericModule::getDeviceList(void* loaderArgument, std::vector<std::string>* descriptions,
                                   std::vector<std::string>* configurations)
{
    static const char kName[] = "KVGenericModule::getDeviceList";
    descriptions->clear();
    configurations->clear();
    KVGT_DEVICE* list = nullptr;
    int32_t count = 0;
    // The second form is preferred because it takes the loader argument; with the first form that
    // argument is dropped.
    const bool second = m_entries->getDeviceList2 != nullptr;
    const int result = guarded(kName, second ? "KVGT_GetDeviceList2" : "KVGT_GetDeviceList", [&] {
        return second ? m_entries->getDeviceList2(loaderArgument, &list, &count)
                      : m_entries->getDeviceList(&list, &count);
    });
    if (result < 0) {
        return result;
    }
    // A null list is treated as empty whatever the count says, and null strings become empty ones,
    // since a std::string cannot be built from null.
    for (int32_t i = 0; list != nullptr && i < count; ++i) {
        descriptions->push_back(list[i].description != nullptr ? list[i].description : "");
        // Wrapped with manufacturer and model, so that the string alone later tells which module
        // the device belongs to.
        configurations->push_back(identity(list[i].configuration != nullptr ? list[i].configuration : ""));
    }
    // The list belongs to the module and must go back to it, which is possible now that the
    // strings are copied. A failure here is logged by the guard but does not spoil the result.
    guarded(kName, "KVGT_FreeDeviceList", [&] { return m_entries->freeDeviceList(list); });
    return static_cast<int>(descriptions->size());
}

// The configuration is handed to the module as it stands. It is the device's own text, which
// unpackConfig gets out of the packed form that getDeviceList returns.
int KVGenericModule::createSession(void* loaderArgument, const char* configuration, KVGT_SESSION* session)
{
    const bool second = m_entries->createSession2 != nullptr;
    return guarded("KVGenericModule::createSession", second ? "KVGT_CreateSession2" : "KVGT_CreateSession", [&] {
        return second ? m_entries->createSession2(loaderArgument, configuration, session)
                      : m_entries->createSession(configuration, session);
    });
}

int KVGenericModule::freeSession(KVGT_SESSION session)
{
    return guarded("KVGenericModule::freeSession", "KVGT_FreeSession",
                   [&] { return m_entries->freeSession(session); });
}

int KVGenericModule::getInfoInt(KVGT_SESSION session, int id, int* value)
{
    int32_t answer = 0;
    const int result = guarded("KVGenericModule::getInfoInt", "KVGT_GetInfoInt",
                               [&] { return m_entries->getInfoInt(session, id, &answer); });
    if (result >= 0) {
        *value = answer;
    }
    return result;
}

int KVGenericModule::getInfoRect(KVGT_SESSION session, int id, int rect[4])
{
    // Starts as zeros, so a side that the module leaves unset reads as 0 and not as a random
    // value.
    int32_t r[4] = {0, 0, 0, 0};
    const int result = guarded("KVGenericModule::getInfoRect", "KVGT_GetInfoRect",
                               [&] { return m_entries->getInfoRect(session, id, &r[0], &r[1], &r[2], &r[3]); });
    if (result >= 0) {
        std::copy(r, r + 4, rect);
    }
    return result;
}

// Unlike the number queries this one has no local copy: the module writes straight into the
// caller's buffer, so its content after an error is up to the module.
int KVGenericModule::getInfoString(KVGT_SESSION session, int id, char* buffer, int size)
{
    return guarded("KVGenericModule::getInfoString", "KVGT_GetInfoString",
                   [&] { return m_entries->getInfoString(session, id, buffer, size); });
}

int KVGenericModule::setInfoInt(KVGT_SESSION session, int id, int value)
{
    return guarded("KVGenericModule::setInfoInt", "KVGT_SetInfoInt",
                   [&] { return m_entries->setInfoInt(session, id, value); });
}

// The order is left, right, top, bottom. All four are plain integers, so the compiler does not
// notice sides passed as left, top, right, bottom.
int KVGenericModule::setInfoRect(KVGT_SESSION session, int id, int left, int right, int top, int bottom)
{
    return guarded("KVGenericModule::setInfoRect", "KVGT_SetInfoRect",
                   [&] { return m_entries->setInfoRect(session, id, left, right, top, bottom); });
}

int KVGenericModule::setImage(KVGT_SESSION session, const void* bytes, uint32_t length)
{
    return guarded("KVGenericModule::setImage", "KVGT_SetImage",
                   [&] { return m_entries->setImage(session, bytes, length); });
}

int KVGenericModule::clearImage(KVGT_SESSION session)
{
    return guarded("KVGenericModule::clearImage", "KVGT_ClearImage", [&] { return m_entries->clearImage(session); });
}

int KVGenericModule::connectDev(KVGT_SESSION session)
{
    return guarded("KVGenericModule::connectDev", "KVGT_Connect", [&] { return m_entries->connect(session); });
}

int KVGenericModule::disconnectDev(KVGT_SESSION session)
{
    return guarded("KVGenericModule::disconnectDev", "KVGT_Disconnect",
                   [&] { return m_entries->disconnect(session); });
}

int KVGenericModule::openDev(KVGT_SESSION session, HX_HWND window)
{
    return guarded("KVGenericModule::openDev", "KVGT_Open", [&] { return m_entries->open(session, window); });
}

int KVGenericModule::closeDev(KVGT_SESSION session)
{
    return guarded("KVGenericModule::closeDev", "KVGT_Close", [&] { return m_entries->close(session); });
}

// The guard covers only the registration. Exceptions thrown later, while the module runs a
// callback, do not pass through it.
int KVGenericModule::setCallback(KVGT_SESSION session, KVGT_VectorCallback vector, KVGT_ButtonCallback button,
                                 KVGT_ErrorCallback error, void* context)
{
    return guarded("KVGenericModule::setCallback", "KVGT_SetCallback",
                   [&] { return m_entries->setCallback(session, vector, button, error, context); });
}

// The device configuration is encoded because it may hold line ends or equals signs that would
// break the key lines. With manufacturer M, model X and configuration "abc" the text has the lines
// "Manufacturer = M", "Model = X" and "Config = YWJj". Manufacturer and model go in unencoded.
std::string KVGenericModule::identity(const std::string& deviceConfiguration) const
{
    return "Manufacturer = " + m_manufacturer + "\nModel = " + m_model + "\nConfig = " +
           base64Encode(deviceConfiguration) + "\n";
}

// The counterpart of identity. It returns true only if all three keys are present and the
// configuration decodes; after false some of the outputs may already be filled, so none should be
// used.
bool KVGenericModule::unpackConfig(const char* text, std::string* manufacturer, std::string* model,
                                   std::string* deviceConfiguration)
{
    static const char kName[] = "KVGenericModule::unpackConfig";
    ConfigData* config = nullptr;
    if (text == nullptr || cfg_initstr(&config, text) != 0) {
        return false;
    }
    const auto read = [config](const char* key, std::string* out) {
        char* value = nullptr;
        unsigned length = 0;
        if (getlongstr(config, key, &value, &length) != 0 || value == nullptr) {
            lprintf3("%s(): Cannot find key '%s' in Configuration\n", kName, key);
            return false;
        }
        // Copied with its length before the value is released, because the configuration library
        // allocated it.
        out->assign(value, length);
        cfg_freestr(value);
        return true;
    };
    bool complete = read("Manufacturer", manufacturer);
    // read stands before && so that it runs even when the manufacturer was missing. With the
    // operands swapped the model would neither be read nor logged in that case.
    complete = read("Model", model) && complete;
    std::string encoded;
    if (read("Config", &encoded)) {
        complete = base64Decode(encoded, deviceConfiguration) && complete;
    } else {
        complete = false;
    }
    // The paths after a successful cfg_initstr all come through here; the early return above
    // happens only when there is no parsed configuration to use.
    cfg_free(&config);
    return complete;
}

// Appends to the list and does not clear it. A key that cannot be opened, a missing path or a
// module that fails to load costs only that one entry, and the search goes on with the next.
void searchRegisteredModules(KVGenericModuleList* list)
{
    HxRegKey root = nullptr;
    const long rc = hx_reg_open_key(hx_reg_root(HX_REG_CLASSES_ROOT), kRegistryPath, HX_REG_ACCESS_READ, &root);
    // Without the registry key no modules are registered. The list stays as it was, and the caller
    // gets no error.
    if (rc != 0) {
        lprintf3("KVTablet_Generic.%s(%s): cannot find registry entry, rc = %d\n", kSearch, kRegistryPath,
                 static_cast<int>(rc));
        return;
    }
    std::string manufacturer;
    // Ends when subKey returns false. The index grows even when a manufacturer is skipped by
    // continue, so a bad key cannot hold up the loop.
    for (uint32_t m = 0; subKey(root, m, &manufacturer, nullptr); ++m) {
        HxRegKey makerKey = nullptr;
        const std::string makerPath = std::string(kRegistryPath) + "\\" + manufacturer;
        long opened = hx_reg_open_key(root, manufacturer.c_str(), HX_REG_ACCESS_READ, &makerKey);
        if (opened != 0) {
            lprintf3("KVTablet_Generic.%s(): cannot open registry key %s, rc = %d\n", kSearch, makerPath.c_str(),
                     static_cast<int>(opened));
            continue;
        }
        std::string model;
        for (uint32_t i = 0; subKey(makerKey, i, &model, &manufacturer); ++i) {
            const std::string modelPath = makerPath + "\\" + model;
            HxRegKey modelKey = nullptr;
            opened = hx_reg_open_key(makerKey, model.c_str(), HX_REG_ACCESS_READ, &modelKey);
            if (opened != 0) {
                lprintf3("KVTablet_Generic.%s(): cannot open registry key %s, rc = %d\n", kSearch, modelPath.c_str(),
                         static_cast<int>(opened));
                continue;
            }
            std::string path;
            const bool named = readDriverPath(modelKey, modelPath, &path);
            // Closed before the load, whatever readDriverPath returned; the path has been copied
            // by then.
            hx_reg_close_key(modelKey);
            auto module = std::make_unique<KVGenericModule>(manufacturer, model);
            // Ownership moves to the list only after a successful load. Otherwise the unique_ptr
            // destroys the object here, and its destructor finds no handle because loadModule has
            // already cleaned up.
            if (named && module->loadModule(path)) {
                list->push_back(std::move(module));
            }
        }
        hx_reg_close_key(makerKey);
    }
    hx_reg_close_key(root);
}

// The search runs on the first call, and the language makes other threads wait until it is done.
// Later changes in the registry are not seen by this process.
const KVGenericModuleList& registeredModules()
{
    // The list is never deleted, so references to it stay valid until the process ends, and the
    // destructors of its modules do not run during shutdown.
    static KVGenericModuleList* list = [] {
        auto* modules = new KVGenericModuleList;
        searchRegisteredModules(modules);
        return modules;
    }();
    return *list;
}

}  // namespace harvox::padaccess
