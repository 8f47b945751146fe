#pragma once
// The reply time-out ("TavrineTimeout", ms) that tests give the pad device
// object when the pad is the pad simulator or another process. padsim
// answers at once, but on a loaded machine its answer can come later than
// the driver's default of 200 ms; only a test of the time-out itself keeps
// a short one.
#include <string>

#include "paddriver/support/pad_configuration.h"

namespace harvox::testing {

constexpr int kPatientReplyTimeoutMs = 1000;

// The setting as a line of a configuration text.
inline std::string patientReplyLine()
{
    return "TavrineTimeout = " + std::to_string(kPatientReplyTimeoutMs) + "\n";
}

// The [WTAVRINE] settings of a device object made by a test: the reply
// time-out, then the lines given.
inline PadConfiguration patientConfiguration(const std::string& lines = std::string())
{
    const std::string text = "[WTAVRINE]\n" + patientReplyLine() + lines;
    return PadConfiguration(text.c_str(), "WTAVRINE", nullptr);
}

}  // namespace harvox::testing
