#pragma once
// The fixture of the end-to-end tests through the driver library on padsim
// or the simulated module: the device-list selection of the pad and the
// check of the signature record the page received.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "programs/e2e/chain_test.h"
#include "sigformats/kv_dynsig_signature.h"

namespace e2e {

struct Point {
    int x, y, p;
};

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
        std::istringstream in(mChain->file("samples.txt"));
        std::vector<Point> samples;
        for (Point p{}; in >> p.x >> p.y >> p.p;)
            samples.push_back(p);
        while (!samples.empty() && samples.back().p == 0)
            samples.pop_back();
        ASSERT_FALSE(samples.empty());
        const std::string record = mChain->file("signature.iso");
        KVDynSigSignature signature;
        ASSERT_EQ(0, signature.loadSignature2(reinterpret_cast<const unsigned char*>(record.data()),
                                              static_cast<int>(record.size()), 0));
        ASSERT_EQ(static_cast<int>(samples.size()), signature.getVectorCount());
        for (size_t i = 0; i < samples.size(); ++i) {
            int x, y, p, t;
            signature.getVector(static_cast<int>(i), x, y, p, t);
            ASSERT_EQ(samples[i].x, x) << i;
            ASSERT_EQ(samples[i].y, y) << i;
            ASSERT_EQ(samples[i].p, p) << i;
        }
    }
};

}  // namespace e2e
