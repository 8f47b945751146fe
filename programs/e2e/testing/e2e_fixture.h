#pragma once
// The fixture of the end-to-end tests through the driver library on padsim
// or the simulated module: the device-list selection of the pad and the
// check of the signature record the page received.
#include <gtest/gtest.h>

#include <string>

#include "programs/e2e/testing/chain_test.h"
#include "programs/e2e/record_check.h"

namespace e2e {

class EndToEnd : public ChainTest {
protected:
    // The plan's members that select the pad from the driver's device list
    // by its configuration's lines after "CheckRegistryPad = 0" (JSON
    // escaped, the first one picks it) and check the list's texts: one
    // simulated STU-540, the first of its model.
    static std::string pickFromList(const std::string& lines)
    {
        return "\"pick\":\"" + lines.substr(0, lines.find("\\n")) +
               "\",\"listed\":{\"manufacturer\":\"Wacom\",\"model\":\"STU-540\",\"name\":\"Tavrine STU-540 (1)\","
               "\"configuration\":\"Driver = Tolvane\\n[WTAVRINE]\\nCheckRegistryPad = 0\\n" +
               lines + "\"}";
    }

    // The signature record holds the samples the page read, up to the last
    // one with pressure.
    void expectRecordHoldsTheSamples()
    {
        e2e::expectRecordHoldsTheSamples(mChain->file("samples.txt"), mChain->file("signature.iso"));
    }
};

}  // namespace e2e
