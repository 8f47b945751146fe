#pragma once
// Pen samples as a stroke file gives them, and their 6-byte wire form.
#include <cstdint>
#include <string>
#include <vector>

namespace harvox::padsim {

struct PenSample {
    int x = 0;
    int y = 0;
    int pressure = 0;  // 0 to 4095
    int status = 0;    // pen status bits, 0 to 7
    int sequence = -1; // given sequence number, -1: the pad numbers it
};

// One sample per line: "x y pressure status [seq]"; blank lines and lines
// starting with '#' are skipped. False with a text naming the first bad line.
bool parseStroke(const std::string& text, std::vector<PenSample>& samples, std::string& error);

// The 6-byte sample: bit 7 set, status bits 4 to 6, pressure bits 8 to 11,
// then pressure bits 0 to 7, x and y big-endian.
void encodeSample(const PenSample& sample, uint8_t out[6]);

}  // namespace harvox::padsim
