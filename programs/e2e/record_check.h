#pragma once
// The check of a signature record that a page received: it holds the
// samples the page read ("x y p" lines), up to the last one with pressure.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sigformats/kv_dynsig_signature.h"

namespace e2e {

struct Point {
    int x, y, p;
};

inline void expectRecordHoldsTheSamples(const std::string& samplesText, const std::string& record)
{
    std::istringstream in(samplesText);
    std::vector<Point> samples;
    for (Point p{}; in >> p.x >> p.y >> p.p;)
        samples.push_back(p);
    while (!samples.empty() && samples.back().p == 0)
        samples.pop_back();
    ASSERT_FALSE(samples.empty());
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

}  // namespace e2e
