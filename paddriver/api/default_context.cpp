/*
 * Builds the starting context record on the first call and returns the same constant object from
 * then on, so code that adapts the values has to work on its own copy.
 */
#include "paddriver/api/default_context.h"

namespace {

HX_LOGCONTEXTA makeTemplate()
{
    HX_LOGCONTEXTA c{};
    c.lcMsgBase = HX_WT_DEFBASE;
    c.lcPktRate = 200;
    c.lcPktData = 0x1C0;
    c.lcMoveMask = 0x180;
    c.lcBtnDnMask = 0xFFFFFFFFu;
    c.lcBtnUpMask = 0xFFFFFFFFu;
    c.lcInExtX = c.lcOutExtX = 10300;
    c.lcInExtY = c.lcOutExtY = 7700;
    c.lcInExtZ = c.lcOutExtZ = 127;
    c.lcSensX = c.lcSensY = c.lcSensZ = 0x10000;
    c.lcSysExtX = 1280;
    c.lcSysExtY = 1024;
    c.lcSysSensX = c.lcSysSensY = 0x10000;
    return c;
}

}  // namespace

const HX_LOGCONTEXTA& defaultLogContext()
{
    static const HX_LOGCONTEXTA context = makeTemplate();
    return context;
}
