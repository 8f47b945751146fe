/*
 * Shares one module handle and entry point among all callers, with a holder count that decides
 * when they are released. One mutex guards the three together, so loading, counting and unloading
 * cannot interleave.
 */
#include "paddriver/support/pad_cfgmgr.h"

#include <mutex>

#include "utility/kvprocess.h"

namespace {

struct CfgMgrBinding {
    std::mutex lock;
    KVModule module = nullptr;
    HxCM_Open_DevNode_Key openDevNodeKey = nullptr;
    int holders = 0;
};

CfgMgrBinding& binding()
{
    // Built on first use, which the language makes safe between threads.
    static CfgMgrBinding instance;
    return instance;
}

}  // namespace

bool loadCfgMgr()
{
    CfgMgrBinding& cfgMgr = binding();
    std::lock_guard<std::mutex> guard(cfgMgr.lock);
    if (cfgMgr.module == nullptr) {
        cfgMgr.module = LoadDynamicModule("cfgmgr32");
        cfgMgr.openDevNodeKey = reinterpret_cast<HxCM_Open_DevNode_Key>(
            GetDynamicProcAdress(cfgMgr.module, "CM_Open_DevNode_Key", nullptr));
        if (cfgMgr.openDevNodeKey == nullptr) {
            FreeDynamicModule(&cfgMgr.module);
            return false;
        }
    }
    ++cfgMgr.holders;
    return true;
}

void unloadCfgMgr()
{
    CfgMgrBinding& cfgMgr = binding();
    std::lock_guard<std::mutex> guard(cfgMgr.lock);
    // The first test keeps a surplus unload from taking the count below zero.
    if (cfgMgr.holders > 0 && --cfgMgr.holders == 0) {
        cfgMgr.openDevNodeKey = nullptr;
        FreeDynamicModule(&cfgMgr.module);
    }
}

// The lock ends with the call, so the pointer is good only while the caller keeps its own hold.
HxCM_Open_DevNode_Key cfgMgrOpenDevNodeKey()
{
    CfgMgrBinding& cfgMgr = binding();
    std::lock_guard<std::mutex> guard(cfgMgr.lock);
    return cfgMgr.openDevNodeKey;
}
