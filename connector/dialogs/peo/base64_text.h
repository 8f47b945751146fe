#pragma once
// Base64 text into its bytes, for dialog pictures and the session codecs.
#include <string>

namespace peo {

// Standard alphabet, blanks skipped; false on any other character outside
// the alphabet or a text that does not end properly (bytes then unusable).
bool decodeBase64Text(const std::string& text, std::string* bytes);

}  // namespace peo
