#pragma once
// The pads of a remote session, reached through the module "KV_RemoteDrv":
// the module describes the pad itself through its private WTInfoA indexes.
#include "padaccess/families/tablet_families.h"

namespace harvox::padaccess {

class KVTabletRemoteTablet : public KVTabletWintabFamily {
public:
    explicit KVTabletRemoteTablet(const char* deviceSpec = nullptr);

    int loadDriver(void* context) override;
    using KVTabletWintab::setOption;
    // Only the click mode (option 4).
    int setOption(int option, int value) override;
    int addVirtualButton(const int* area, int id) override;
    int clearVirtualButton() override;
    // requeryCaps, then the logical resolution capped at 300 dpi.
    int recalcGeometry1() override;
    // Describes the pad from the module's answers: 0, or -35 when the module
    // gives no capability bits.
    int requeryCaps();

private:
    // The virtual-button calls: 0 without flag 4, -5 without the entry
    // point, -24 when the module refuses.
    template <typename Call>
    int buttonCall(const char* function, WintabEntry entry, const char* entryName, Call call);
};

KVTabletIF* createKVTabletRemoteTablet(const char* configuration);
int enumerateKVTabletRemoteTablet(void* loaderArgument, std::vector<std::string>* descriptions,
                                  std::vector<std::string>* configurations);

}  // namespace harvox::padaccess
