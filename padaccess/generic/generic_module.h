#pragma once
// Generic pad modules: libraries built apart from the system that export the
// KVGT_ functions and are registered below HKEY_CLASSES_ROOT
// "Software\Quorvel\Pad\Win64\<manufacturer>\<model>" with the value
// "Driver" naming the library. KVGenericModule wraps one loaded module: every
// call is guarded (a module's exception becomes -8, a negative result is
// logged and passed on).
#include <memory>
#include <string>
#include <vector>

#include "paddriver/abi/generic_abi.h"

namespace harvox::padaccess {

class KVGenericModule {
public:
    KVGenericModule(const std::string& manufacturer, const std::string& model);
    ~KVGenericModule();
    KVGenericModule(const KVGenericModule&) = delete;
    KVGenericModule& operator=(const KVGenericModule&) = delete;

    // Loads, binds, initialises and checks the version of the library at the
    // path; false (logged, nothing kept) when any of it fails. Only an
    // absolute path to a regular file is loaded, and, in a process running
    // as root, only one that root may trust.
    bool loadModule(const std::string& path);

    const std::string& path() const { return m_path; }
    const std::string& manufacturer() const { return m_manufacturer; }
    const std::string& model() const { return m_model; }

    int getVersion(int* version);
    // The number of devices (descriptions and identity texts appended), or
    // the module's error.
    int getDeviceList(void* loaderArgument, std::vector<std::string>* descriptions,
                      std::vector<std::string>* configurations);
    int createSession(void* loaderArgument, const char* configuration, KVGT_SESSION* session);
    int freeSession(KVGT_SESSION session);
    int getInfoInt(KVGT_SESSION session, int id, int* value);
    // left, right, top, bottom
    int getInfoRect(KVGT_SESSION session, int id, int rect[4]);
    int getInfoString(KVGT_SESSION session, int id, char* buffer, int size);
    int setInfoInt(KVGT_SESSION session, int id, int value);
    int setInfoRect(KVGT_SESSION session, int id, int left, int right, int top, int bottom);
    int setImage(KVGT_SESSION session, const void* bytes, uint32_t length);
    int clearImage(KVGT_SESSION session);
    int connectDev(KVGT_SESSION session);
    int disconnectDev(KVGT_SESSION session);
    int openDev(KVGT_SESSION session, HX_HWND window);
    int closeDev(KVGT_SESSION session);
    int setCallback(KVGT_SESSION session, KVGT_VectorCallback vector, KVGT_ButtonCallback button,
                    KVGT_ErrorCallback error, void* context);

    // "Manufacturer = ...\nModel = ...\nConfig = <Base64 of the device
    // configuration>\n".
    std::string identity(const std::string& deviceConfiguration) const;
    // Reads an identity text back; false (logged) when a key is missing or
    // the text cannot be read.
    static bool unpackConfig(const char* text, std::string* manufacturer, std::string* model,
                             std::string* deviceConfiguration);

private:
    struct Entries;
    void forget();
    template <typename Call>
    int guarded(const char* operation, const char* entry, Call call);

    std::string m_manufacturer, m_model, m_path;
    void* m_hModule = nullptr;
    std::unique_ptr<Entries> m_entries;
};

using KVGenericModuleList = std::vector<std::unique_ptr<KVGenericModule>>;

// Appends the modules registered in the registry that load, in registry
// order.
void searchRegisteredModules(KVGenericModuleList* list);

// The process's registered modules: searched once, loaded for good.
const KVGenericModuleList& registeredModules();

}  // namespace harvox::padaccess
