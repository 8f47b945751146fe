#include "paddriver/abi/wintab_abi.h"

#include <cstring>

#include <gtest/gtest.h>

// The sizes are checked where the header is compiled; here the field offsets
// that the modules and the layer exchange are pinned down as well.
TEST(WintabAbi, PublishedOffsets)
{
    EXPECT_EQ(offsetof(HX_LOGCONTEXTA, lcOptions), 40u);
    EXPECT_EQ(offsetof(HX_LOGCONTEXTA, lcMsgBase), 52u);
    EXPECT_EQ(offsetof(HX_LOGCONTEXTA, lcBtnUpMask), 80u);
    EXPECT_EQ(offsetof(HX_LOGCONTEXTA, lcInOrgX), 84u);
    EXPECT_EQ(offsetof(HX_LOGCONTEXTA, lcOutExtY), 124u);
    EXPECT_EQ(offsetof(HX_LOGCONTEXTA, lcSysMode), 144u);
    EXPECT_EQ(offsetof(HX_LOGCONTEXTA, lcSysSensY), 168u);
    EXPECT_EQ(offsetof(HX_AXIS, axResolution), 12u);
    EXPECT_EQ(offsetof(HX_WINTAB_PACKET, pkX), 16u);
    EXPECT_EQ(offsetof(HX_WINTAB_PACKET, pkNormalPressure), 24u);
}
