/*
 * Fallback answers for drivers without these extensions: background images and virtual buttons
 * report 0, while connecting hands out a null context and still answers 1, as disconnecting does.
 */
#include "paddriver/api/mwintab.h"

#include "utility/lprintf.h"

int MWintab::CWTUSetBackgroundImage(int, const void*, int, int, int, int, int)
{
    return 0;
}

int MWintab::CWTUAddVirtualButton(int32_t*, int)
{
    return 0;
}

int MWintab::CWTUClearVirtualButton()
{
    return 0;
}

int MWintab::CWTUConnect(HX_HCTX* context)
{
    if (context == nullptr) {
        lprintf(2, "%s(): illegal parameter hctx (0) passed\n", "MWintab::CWTUConnect");
        return 0;
    }
    *context = nullptr;
    return 1;
}

int MWintab::CWTUDisconnect(HX_HCTX)
{
    return 1;
}
