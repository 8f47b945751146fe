#pragma once
// The process-wide binding of the "cfgmgr32" module and its entry point
// "CM_Open_DevNode_Key", which the port enumeration uses. Each binder holds
// it until it unbinds, so that enumerations on different threads never lose
// the module under each other; the last unbind unloads it.
#include "platform/cfgmgr32/cfgmgr32.h"

// Binds the module when it is not bound yet (a module without the entry
// point is unloaded again) and, when bound, counts the caller as a holder:
// true then, false when it could not be bound.
bool loadCfgMgr();
// Drops the caller's hold; the last one unloads the module.
void unloadCfgMgr();
// The entry point while bound, else null.
HxCM_Open_DevNode_Key cfgMgrOpenDevNodeKey();
