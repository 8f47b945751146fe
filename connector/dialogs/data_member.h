#pragma once
// The payload of the dialog and image actions: the request member "data", a
// text of ASCII characters, turned into bytes by the filters that "decode"
// names ("Base16", "Base64", "Base64url", "zlib"), applied in order.
#include <string>

#include "connector/common/json_helpers.h"

// Null with the bytes, else the error answer (code 1).
JsonValue* decodeDataMember(const JsonValue& request, std::string* bytes);
