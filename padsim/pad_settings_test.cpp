/*
 * Checks the text parsers of the simulator: model names and settings, fault knobs, and stroke
 * files. Each test first feeds accepted texts and looks at the fields they changed, then runs
 * through texts that must be refused, most of them just outside a limit or of the wrong form.
 */
#include <gtest/gtest.h>

#include "padsim/pad_faults.h"
#include "padsim/pad_profile.h"
#include "padsim/pen_sample.h"

namespace harvox::padsim {
namespace {

TEST(PadSettings, ModelsAndSettings)
{
    PadProfile p;
    std::string error;
    ASSERT_TRUE(makeProfile("430", p, error));
    EXPECT_EQ(p.model, "STU-430");
    EXPECT_EQ(p.productId, 0xA4);
    EXPECT_FALSE(makeProfile("STU-999", p, error));
    EXPECT_NE(error.find("STU-999"), std::string::npos);

    // Replaces the STU-430 profile, so the settings below start from the defaults of this model.
    ASSERT_TRUE(makeProfile("STU-540", p, error));
    for (const char* s : {"lcd=640x480", "fw=2.13", "uid=0xDEADBEEF", "caps=11", "crypto=none", "color=0",
                          "name=ABC", "penreport=0x30", "maxp=4095"}) {
        EXPECT_TRUE(applySetting(p, s, error)) << s;
    }
    EXPECT_EQ(p.lcdWidth, 640);
    EXPECT_EQ(p.firmwareMinor, 13);
    EXPECT_EQ(p.uid, 0xDEADBEEFu);
    EXPECT_EQ(p.capsLength, 11);
    EXPECT_EQ(p.crypto, KeyAgreement::None);
    EXPECT_EQ(p.plainReport, 0x30);
    // "maxp=4096" and "rate=0" lie one step outside their ranges, "caps=12" lies between the two
    // valid lengths, and "maxx" has no '='.
    for (const char* s : {"lcd=640", "caps=12", "maxp=4096", "rate=0", "crypto=aes", "name=TOOLONGNAME",
                          "uid2=SHORT", "color=2", "bogus=1", "maxx", "penreport=0x10", "fw=1.x"}) {
        EXPECT_FALSE(applySetting(p, s, error)) << s;
    }
}

TEST(PadSettings, Faults)
{
    PadFaults f;
    std::string error;
    // The knobs add up in one PadFaults. Those without a value show the defaults: "nak" and "drop"
    // give 1, "flood" gives 1000.
    for (const char* k : {"silent=0x09", "short=8", "late=0x0A:250", "nak", "result=1:3", "badcrc=2", "drop",
                          "neverready", "plaintext=48", "coalesce=5", "flood"}) {
        EXPECT_TRUE(applyFault(f, k, error)) << k;
    }
    EXPECT_TRUE(f.silentIds.count(0x09));
    EXPECT_EQ(f.lateId, 0x0A);
    EXPECT_EQ(f.lateMs, 250);
    EXPECT_EQ(f.naks, 1);
    EXPECT_EQ(f.resultCode, 1);
    EXPECT_EQ(f.resultCount, 3);
    EXPECT_EQ(f.dropAfter, 1);
    EXPECT_EQ(f.floodPerSecond, 1000);
    // A knob given again replaces the earlier value.
    EXPECT_TRUE(applyFault(f, "flood=20", error));
    EXPECT_EQ(f.floodPerSecond, 20);
    // Both directions are covered: "silent" lacks the value it needs, "neverready=1" has one it
    // does not take.
    for (const char* k : {"silent", "silent=300", "late=x", "result=0", "drop=0", "coalesce=0", "neverready=1",
                          "plaintext", "flood=0", "flood=100001", "whatever"}) {
        EXPECT_FALSE(applyFault(f, k, error)) << k;
    }
}

TEST(PadSettings, StrokeFiles)
{
    std::vector<PenSample> samples;
    std::string error;
    // Covers a comment, an empty line, leading blanks and a CRLF ending. The first sample has no
    // fifth field and so keeps sequence -1.
    ASSERT_TRUE(parseStroke("# header\n10 20 30 1\n\n  40 50 60 7 65535\r\n", samples, error));
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].sequence, -1);
    EXPECT_EQ(samples[1].sequence, 65535);
    EXPECT_EQ(samples[1].status, 7);
    for (const char* bad : {"1 2 3\n", "1 2 3 8\n", "1 2 4096 0\n", "1 2 3 4 5 6\n", "1 2 3 4 x\n",
                            "-1 2 3 4\n", "1 2 3 4 65536\n"}) {
        // parseStroke appends, and keeps the samples read before a bad line.
        samples.clear();
        EXPECT_FALSE(parseStroke(bad, samples, error)) << bad;
    }
}

}  // namespace
}  // namespace harvox::padsim
