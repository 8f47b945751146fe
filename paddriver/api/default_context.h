#pragma once
// The context template that every driver object starts with, before it is
// adapted to the found pad.
#include "paddriver/abi/wintab_abi.h"

const HX_LOGCONTEXTA& defaultLogContext();
