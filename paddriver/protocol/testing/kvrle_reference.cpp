/*
 * Packs a one-bit image into run codes, literal blocks and back references, treating all rows as
 * one continuous bit stream. The Encoder's steps build on each other and must run in order:
 * analyse splits the image into runs and notes where each byte starts among them, decide cuts the
 * bytes into stretches by comparing code sizes, and emit turns those stretches into output. Sizes
 * in decide are estimated from the colour at the start of a stretch, while emit tracks the colour
 * the decoder will really hold.
 */
#include "paddriver/protocol/testing/kvrle_reference.h"

#include <algorithm>

namespace {

// Where a byte's first bit lies: the index of its run and the number of bits of that run before
// it.
struct ByteIndex {
    uint32_t run;
    uint32_t offset;
};

struct Decision {
    uint32_t length;
    int kind;  // 0 runs, 1 literal, 2 back reference
};

struct Encoder {
    const uint8_t* data;
    uint32_t n;
    std::vector<uint32_t> runs;
    uint8_t firstColour = 0;
    std::vector<ByteIndex> byteIndex;
    std::vector<Decision> decisions;
    // Colour of the last run code written, kept across literals and back references just as the
    // decoder keeps it. It starts at 0, so an image that begins with zeros and uses run codes
    // first needs a 0x00 code to flip it.
    uint8_t state = 0;
    std::vector<uint8_t>& out;

    // Neighbouring runs differ in colour, so the parity of the index is enough and no colour is
    // stored per run.
    uint8_t colourOfRun(uint32_t run) const { return uint8_t(firstColour ^ (run & 1)); }

    // Needs at least one byte, since the first bit sets the first colour. The bytes FF F0 give the
    // runs 12 and 4; byte 0 then starts at run 0, offset 0, and byte 1 at run 0, offset 8.
    void analyse()
    {
        firstColour = data[0] >> 7;
        uint8_t colour = firstColour;
        uint32_t length = 0;
        for (uint32_t f = 0; f < n; ++f) {
            const uint8_t whole = colour ? 0xFF : 0x00;
            if (data[f] == whole) {
                length += 8;
                continue;
            }
            for (int bit = 7; bit >= 0; --bit) {
                if (((data[f] >> bit) & 1) != colour) {
                    runs.push_back(length);
                    length = 0;
                    colour ^= 1;
                }
                ++length;
            }
        }
        // Runs are stored when the colour changes, so the last one is still open here. With it the
        // runs add up to 8 * n bits, which keeps the walk below inside the list.
        runs.push_back(length);

        uint32_t run = 0;
        uint32_t offset = 0;
        for (uint32_t f = 0; f < n; ++f) {
            byteIndex.push_back({run, offset});
            uint32_t bits = 8;
            while (bits > 0) {
                const uint32_t take = std::min(bits, runs[run] - offset);
                bits -= take;
                offset += take;
                if (offset == runs[run]) {
                    ++run;
                    offset = 0;
                }
            }
        }
    }

    // Calls piece(colour, k) for the run pieces of bytes s..e-1.
    template <typename Piece>
    void pieces(uint32_t s, uint32_t e, Piece piece) const
    {
        uint32_t run = byteIndex[s].run;
        uint32_t offset = byteIndex[s].offset;
        uint32_t bits = 8 * (e - s);
        while (bits > 0) {
            // Only the first piece can start inside a run and only the last can be cut short by
            // the end of the stretch.
            const uint32_t k = std::min(bits, runs[run] - offset);
            piece(colourOfRun(run), k);
            bits -= k;
            ++run;
            offset = 0;
        }
    }

    // Counts the run codes for bytes s..e-1 when the previous run had colour c; it must follow the
    // same choices as emitPiece. With c equal to the piece's colour, 8 bits cost 2 codes, a flip
    // and the run, while 192 bits cost 1.
    uint32_t cost(uint8_t c, uint32_t s, uint32_t e) const
    {
        uint32_t codes = 0;
        if (s >= e) {
            return 0;
        }
        pieces(s, e, [&](uint8_t g, uint32_t k) {
            while (k > 0) {
                if (g != c) {
                    k -= std::min(k, 192u);
                    c = g;
                } else if (k >= 192) {
                    k -= 192;
                } else {
                    c ^= 1;
                }
                ++codes;
            }
        });
        return codes;
    }

    void matchSearch(uint32_t f, uint32_t& bestLength, uint32_t& bestGap) const
    {
        bestLength = 0;
        bestGap = 0;
        // The farthest usable source starts 513 bytes back: a gap of 255 plus a length of 258, the
        // largest values their bytes can hold.
        const uint32_t first = f > 513 ? f - 513 : 0;
        for (uint32_t i = first; i + 3 <= f; ++i) {
            // Capping the length at f - i keeps the source from overlapping the bytes being coded.
            const uint32_t longest = std::min({f - i, 258u, n - f});
            uint32_t l = 0;
            while (l < longest && data[f + l] == data[i + l]) {
                ++l;
            }
            const bool counts = l >= 3 && f - (i + l) <= 255;
            // The strict comparison keeps the earliest source among equally long ones. emit
            // repeats this search and relies on getting the same answer.
            if (counts && l > bestLength) {
                bestLength = l;
                bestGap = f - l - i;
            }
        }
    }

    void decide()
    {
        uint32_t f = 0;
        while (f < n) {
            const uint32_t m = std::min(n - f, 61u);
            const uint8_t h = colourOfRun(byteIndex[f].run);
            uint32_t L;
            uint32_t G;
            matchSearch(f, L, G);
            uint32_t d = 1;
            int kind = 1;
            if (m != 1) {
                uint32_t c = cost(h, f, f + 1);
                bool literalOfM = false;
                // A literal of d bytes takes d + 1 bytes. While runs cost exactly as much, the
                // stretch grows until one side wins or the literal limit m is reached. Byte A5
                // costs 8 run codes against 2 bytes, so it becomes a literal at once.
                while (c == d + 1) {
                    d = d + 1;
                    if (d == m) {
                        literalOfM = true;
                        break;
                    }
                    c = cost(h, f, f + d);
                }
                if (!literalOfM) {
                    if (c < d + 1) {
                        kind = 0;
                        while (f + d + 1 <= n) {
                            const uint32_t r = cost(h, f, f + d + 1);
                            // The subtraction is unsigned, so a falling cost wraps to a huge value
                            // and ends the stretch too. From a run's start, 23 bytes of one colour
                            // cost 2 and 24 bytes cost 1, so the stretch stops at 23; emit joins
                            // it with a run stretch that follows.
                            if (uint32_t(r - c) >= 2) {
                                break;
                            }
                            d = d + 1;
                            c = r;
                        }
                    } else {
                        while (d < m) {
                            const uint32_t j = f + d + 4;
                            // The literal stops early where the next three bytes would take one
                            // run code, or the next four at most two.
                            if (j - 1 <= n && cost(h, j - 4, j - 1) <= 1) {
                                break;
                            }
                            if (j <= n && cost(h, j - 4, j) <= 2) {
                                break;
                            }
                            d = d + 1;
                        }
                    }
                }
            }
            const uint32_t o = kind == 0 ? d + 1 : cost(h, f, f + d);
            // A back reference takes 3 bytes, so it must cover more bytes than the chosen stretch
            // and replace at least 3 bytes of estimated code.
            if (L > d && o >= 3) {
                kind = 2;
                d = L;
            }
            decisions.push_back({d, kind});
            f = f + d;
        }
    }

    void emitPiece(uint8_t g, uint32_t k)
    {
        while (k > 0) {
            if (state == g && k >= 192) {
                out.push_back(0xC1);
                k -= 192;
            } else if (state == g) {
                out.push_back(0x00);
                state ^= 1;
            } else if (k > 192) {
                // After this code the state equals g, so the rest of the piece goes on with 0xC1
                // or a 0x00 flip: 200 bits become C0 00 08.
                out.push_back(0xC0);
                k -= 192;
                state ^= 1;
            } else {
                out.push_back(uint8_t(k));
                k = 0;
                state ^= 1;
            }
        }
    }

    bool emit()
    {
        uint32_t p = 0;
        size_t i = 0;
        while (i < decisions.size()) {
            const int kind = decisions[i].kind;
            uint32_t length = decisions[i].length;
            ++i;
            if (kind != 2) {
                // Adjacent stretches of one kind are joined, which saves count bytes and flips.
                // Back references stay separate, as each has its own source.
                while (i < decisions.size() && decisions[i].kind == kind) {
                    length += decisions[i].length;
                    ++i;
                }
            }
            if (kind == 1) {
                uint32_t remaining = length;
                const uint8_t* bytes = data + p;
                while (remaining > 0) {
                    const uint32_t count = std::min(remaining, 61u);
                    out.push_back(uint8_t(count + 193));
                    out.insert(out.end(), bytes, bytes + count);
                    bytes += count;
                    remaining -= count;
                }
            } else if (kind == 2) {
                uint32_t L;
                uint32_t G;
                // A decision holds only the length, so the gap is found again here; a different
                // length means the two searches disagree and the encoding fails.
                matchSearch(p, L, G);
                if (L != length || G > 255 || L > 258 || p + L > n) {
                    return false;
                }
                out.push_back(0xFF);
                out.push_back(uint8_t(G));
                out.push_back(uint8_t(L - 3));
            } else {
                std::vector<std::pair<uint8_t, uint32_t>> spanPieces;
                pieces(p, p + length, [&](uint8_t g, uint32_t k) { spanPieces.emplace_back(g, k); });
                // A last zero piece under 8 bits lies within the final byte of the span. What
                // follows is a byte code, before which the decoder fills up with zeros, or the end
                // of the image, which is zero already. The state must not flip for it.
                if (spanPieces.back().second < 8 && spanPieces.back().first == 0) {
                    spanPieces.pop_back();
                }
                for (const auto& [g, k] : spanPieces) {
                    emitPiece(g, k);
                }
            }
            p += length;
        }
        return p == n;
    }
};

}  // namespace

bool referenceRleEncode(std::vector<uint8_t>& output, const uint8_t* data, int bitsPerRow, int rows)
{
    if (bitsPerRow == 0 || bitsPerRow % 8 != 0 || rows == 0 || data == nullptr) {
        return false;
    }
    output.clear();
    Encoder encoder{data, uint32_t(bitsPerRow / 8) * uint32_t(rows), {}, 0, {}, {}, 0, output};
    encoder.analyse();
    encoder.decide();
    return encoder.emit();
}
