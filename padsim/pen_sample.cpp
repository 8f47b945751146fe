/*
 * Reads stroke text line by line into range-checked samples, and packs a sample into its six wire
 * bytes. The ranges parseStroke enforces are what encodeSample can hold, so a parsed sample loses
 * no bits when packed.
 */
#include "padsim/pen_sample.h"

#include <sstream>

namespace harvox::padsim {

bool parseStroke(const std::string& text, std::vector<PenSample>& samples, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Skipped lines count too, so the number in an error matches the file.
        ++number;
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') {
            continue;
        }
        std::istringstream fields(line);
        PenSample s;
        long long seq = -1;
        std::string rest;
        // The sequence number is optional. With nothing left on the line, seq keeps its -1 and the
        // read fails; clear() resets that failure so that the read of rest can detect leftover
        // text. "1 2 3 4 x" fails this way, on its "x".
        if (!(fields >> s.x >> s.y >> s.pressure >> s.status) || s.x < 0 || s.x > 0xFFFF || s.y < 0 ||
            s.y > 0xFFFF || s.pressure < 0 || s.pressure > 4095 || s.status < 0 || s.status > 7 ||
            ((fields >> seq) && (seq < 0 || seq > 0xFFFF)) || (fields.clear(), fields >> rest)) {
            error = "bad sample in line " + std::to_string(number) + ": " + line;
            return false;
        }
        s.sequence = static_cast<int>(seq);
        samples.push_back(s);
    }
    return true;
}

void encodeSample(const PenSample& s, uint8_t out[6])
{
    // Status 1 with pressure 1023 (0x3FF) gives 0x80 | 0x10 | 0x03 = 0x93, followed by 0xFF.
    out[0] = static_cast<uint8_t>(0x80 | ((s.status & 7) << 4) | ((s.pressure >> 8) & 0x0F));
    out[1] = static_cast<uint8_t>(s.pressure & 0xFF);
    out[2] = static_cast<uint8_t>(s.x >> 8);
    out[3] = static_cast<uint8_t>(s.x & 0xFF);
    out[4] = static_cast<uint8_t>(s.y >> 8);
    out[5] = static_cast<uint8_t>(s.y & 0xFF);
}

}  // namespace harvox::padsim
