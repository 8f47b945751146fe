#pragma once
// The paths of the capture API. Views, so that a request's path is compared
// with them by its length first, with no call.
#include <string_view>

namespace api_path {

inline constexpr std::string_view kCapture = "/capture";
inline constexpr std::string_view kStart = "/capture/start";
inline constexpr std::string_view kStop = "/capture/stop";
inline constexpr std::string_view kPlugin = "/capture/plugin";
inline constexpr std::string_view kInternal = "/capture/internal";

}  // namespace api_path
