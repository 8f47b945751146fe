#pragma once
// The pad families reached through Wintab-style driver modules: each fixes
// its driver text, module name and class name, and comes with a factory
// (device text or null -> new pad, not loaded) and, where the
// family can list its devices, an enumerator for the pad class table.
#include <string>
#include <vector>

#include "padaccess/wintab/tablet_wintab.h"

namespace harvox::padaccess {

// A factory of the class table: the new pad keeps the text as its device
// text; null when no memory is left.
using KVTabletFactory = KVTabletIF* (*)(const char* configuration);
// An enumerator of the class table: appends one description and one
// configuration text per device; the number found, or 0 / a negative status.
using KVTabletEnumerator = int (*)(void* loaderArgument, std::vector<std::string>* descriptions,
                                   std::vector<std::string>* configurations);

// What every family shares: the three texts and the device text.
class KVTabletWintabFamily : public KVTabletWintab {
protected:
    KVTabletWintabFamily(const char* driver, const char* modul, const char* className, const char* deviceSpec);
    // The geometry of Tablet PC digitisers, asked anew; logLengths adds the
    // physical size to the log.
    int recalcTabletPCGeometry(bool logLengths);
};

class KVTabletWacom : public KVTabletWintabFamily {
public:
    explicit KVTabletWacom(const char* deviceSpec = nullptr);
};

class KVTabletWTavrine : public KVTabletWintabFamily {
public:
    explicit KVTabletWTavrine(const char* deviceSpec = nullptr);
};

class KVTabletInterlink : public KVTabletWintabFamily {
public:
    explicit KVTabletInterlink(const char* deviceSpec = nullptr);
};

class KVTabletHidDrv : public KVTabletWintabFamily {
public:
    explicit KVTabletHidDrv(const char* deviceSpec = nullptr);
    int recalcGeometry1() override;
};

class KVTabletStepOver : public KVTabletWintabFamily {
public:
    explicit KVTabletStepOver(const char* deviceSpec = nullptr);
};

class KVTabletTopaz : public KVTabletWintabFamily {
public:
    explicit KVTabletTopaz(const char* deviceSpec = nullptr);
};

// The second side of the Tablet PC pads: their Plug and Play id.
class KVTabletIF_Multiplexed {
public:
    virtual ~KVTabletIF_Multiplexed() = default;
    // 0 with the id stored in the caller's string, -9 when there is none.
    virtual int getPnPID(std::string& id) = 0;
};

class KVTabletNimbet : public KVTabletWintabFamily, public KVTabletIF_Multiplexed {
public:
    explicit KVTabletNimbet(const char* deviceSpec = nullptr);
    int recalcGeometry1() override;
    int getPnPID(std::string& id) override;
};

// Factories.
KVTabletIF* createKVTabletWacom(const char* configuration);
KVTabletIF* createKVTabletWTavrine(const char* configuration);
KVTabletIF* createKVTabletInterlink(const char* configuration);
KVTabletIF* createKVTabletHidDrv(const char* configuration);
KVTabletIF* createKVTabletStepOver(const char* configuration);
KVTabletIF* createKVTabletTopaz(const char* configuration);
KVTabletIF* createKVTabletNimbet(const char* configuration);

// Probe enumerators: load the family's pad once and describe it with the
// lines "Model = ", "Manufacturer = " and "Name = "; 1 when found, else 0.
int enumerateKVTabletWacom(void* loaderArgument, std::vector<std::string>* descriptions,
                           std::vector<std::string>* configurations);
int enumerateKVTabletInterlink(void* loaderArgument, std::vector<std::string>* descriptions,
                               std::vector<std::string>* configurations);
int enumerateKVTabletStepOver(void* loaderArgument, std::vector<std::string>* descriptions,
                              std::vector<std::string>* configurations);
int enumerateKVTabletTopaz(void* loaderArgument, std::vector<std::string>* descriptions,
                           std::vector<std::string>* configurations);
// Device-list enumerators: the module's own list.
int enumerateKVTabletWTavrine(void* loaderArgument, std::vector<std::string>* descriptions,
                              std::vector<std::string>* configurations);
int enumerateKVTabletNimbet(void* loaderArgument, std::vector<std::string>* descriptions,
                            std::vector<std::string>* configurations);

}  // namespace harvox::padaccess
