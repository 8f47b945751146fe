// The rows of the pad class table, in the order of auto-detection and of
// enumeration.
#include "padaccess/classes/tablet_class_table.h"
#include "padaccess/families/tablet_families.h"
#include "padaccess/generic/tablet_generic.h"
#include "padaccess/families/tablet_mobinetix.h"
#include "padaccess/families/tablet_remote.h"

namespace harvox::padaccess {

// The assignment replaces whatever the table held. A row's place matters: auto-detection stops at
// the first class that loads, so a row moved up can take a pad from those after it. The two rows
// with a null enumerator, KVTabletHidDrv and KVTabletMobinetix, still take part in auto-detection,
// but a listing of all classes passes them over and a listing by their name gives UNSUPPORTED_ERR.
void registerTabletClasses(KVTabletClassTable* table)
{
    *table = {
        {"Nimbet", "KVTabletNimbet", createKVTabletNimbet, enumerateKVTabletNimbet},
        {"KV_HidDrv", "KVTabletHidDrv", createKVTabletHidDrv, nullptr},
        {"Gravlin", "KVTabletInterlink", createKVTabletInterlink, enumerateKVTabletInterlink},
        {"KV_SoDrv", "KVTabletStepOver", createKVTabletStepOver, enumerateKVTabletStepOver},
        {"Wintab32", "KVTabletWacom", createKVTabletWacom, enumerateKVTabletWacom},
        {"Tolvane", "KVTabletWTavrine", createKVTabletWTavrine, enumerateKVTabletWTavrine},
        {"KV_TzDrv", "KVTabletTopaz", createKVTabletTopaz, enumerateKVTabletTopaz},
        {"KV_PadCom", "KVTabletMobinetix", createKVTabletMobinetix, nullptr},
        {"KV_RemoteDrv", "KVTabletRemoteTablet", createKVTabletRemoteTablet, enumerateKVTabletRemoteTablet},
        {"KV_GenericDrv", "KVTabletGeneric", createKVTabletGeneric, KVTabletGeneric::enumerator},
    };
}

}  // namespace harvox::padaccess
