// The export through which the ICA client loads the virtual driver: it fills
// the client's procedure table with the driver procedures.
#include "vcclient/ica/ica_driver.h"
#include "vcclient/ica/ica_vd.h"

extern "C" __attribute__((visibility("default"))) int32_t Load(VDPROCEDURES* table)
{
    if (table == nullptr) {
        return CLIENT_ERROR_BUFFER_TOO_SMALL;
    }
    table->procedures[VDxOPEN] = zerr::DriverOpen;
    table->procedures[VDxCLOSE] = zerr::DriverClose;
    table->procedures[VDxINFO] = zerr::DriverInfo;
    table->procedures[VDxPOLL] = zerr::DriverPoll;
    table->procedures[VDxQUERYINFORMATION] = zerr::DriverQueryInformation;
    table->procedures[VDxSETINFORMATION] = zerr::DriverSetInformation;
    table->procedures[VDxGETLASTERROR] = zerr::DriverGetLastError;
    return CLIENT_STATUS_SUCCESS;
}
