/*
 * Codes a bitmap as one byte string in two passes. The first cuts the data into spans, choosing
 * run codes, literal bytes or a back reference by comparing code sizes; it looks only at the data,
 * not at what was emitted. The second joins neighbouring run spans and neighbouring literal spans
 * and writes them through Emitter, which carries the colour of the last run code from one stretch
 * to the next. The caller's vector is replaced only at the end.
 */
#include "paddriver/protocol/image/kvrle_encode.h"

#include "paddriver/protocol/image/kvrle_match.h"
#include "paddriver/protocol/image/kvrle_runs.h"

#include <algorithm>

namespace {

constexpr uint32_t kMaxLiteral = 61;
constexpr uint64_t kMaxBytes = uint64_t(1) << 28;

enum class Kind { Runs, Literal, Reference };

struct Span {
    uint32_t length;
    Kind kind;
    uint32_t gap;  // back references only
};

// The span that starts at byte f: runs, a literal or a back reference.
Span decide(const RleRuns& runs, const uint8_t* data, uint32_t n, uint32_t f)
{
    const uint32_t m = std::min(n - f, kMaxLiteral);
    // Costs are taken as if the previous run code had the first bit's own colour, so a switching
    // zero code is counted in. The emitter's real state may differ.
    const uint8_t h = runs.colourAt(f);
    const RleMatch match = findRleMatch(data, n, f);

    uint32_t d = 1;
    Kind kind = Kind::Literal;
    uint32_t weight = 0;
    if (m == 1) {
        weight = runs.cost(h, f, f + 1);
    } else {
        uint32_t c = runs.cost(h, f, f + 1);
        // d literal bytes cost d + 1 bytes, and the span grows while run codes cost exactly the
        // same. With only two bytes FF left, the tie at 2 after one byte takes d to m, and they
        // stay a literal.
        while (c == d + 1 && d < m) {
            ++d;
            if (d < m) {
                c = runs.cost(h, f, f + d);
            }
        }
        if (d == m) {
            weight = runs.cost(h, f, f + d);
        } else if (c < d + 1) {
            kind = Kind::Runs;
            while (f + d + 1 <= n) {
                const uint32_t r = runs.cost(h, f, f + d + 1);
                // The unsigned difference wraps when the cost falls, which ends the span too: 23
                // equal bytes cost 2 codes (0 and 184), 24 cost a single 193, so the span stops at
                // 23.
                if (uint32_t(r - c) >= 2) {
                    break;
                }
                ++d;
                c = r;
            }
            weight = d + 1;
        } else {
            // The literal ends where the next three bytes fit one run code or the next four fit
            // two. For A0 between zero bytes, A0 alone would take 5 run codes but the 24 zero bits
            // after it take 1, so the literal is one byte.
            while (d < m) {
                const uint32_t j = f + d + 4;
                if ((j - 1 <= n && runs.cost(h, j - 4, j - 1) <= 1) || (j <= n && runs.cost(h, j - 4, j) <= 2)) {
                    break;
                }
                ++d;
            }
            weight = runs.cost(h, f, f + d);
        }
    }
    // A reference takes 3 bytes, so it must reach further than the span and the weight must be at
    // least 3.
    if (match.length > d && weight >= 3) {
        return {match.length, Kind::Reference, match.gap};
    }
    return {d, kind, 0};
}

class Emitter {
public:
    explicit Emitter(std::vector<uint8_t>& out) : mOut(out) {}

    void literal(const uint8_t* bytes, uint32_t count)
    {
        while (count > 0) {
            // Joined spans can exceed 61 bytes. 193 + 61 = 254 is the last literal code, as 255
            // starts a reference.
            const uint32_t piece = std::min(count, kMaxLiteral);
            mOut.push_back(uint8_t(piece + 193));
            mOut.insert(mOut.end(), bytes, bytes + piece);
            bytes += piece;
            count -= piece;
        }
    }

    void reference(uint32_t gap, uint32_t length)
    {
        mOut.push_back(0xFF);
        mOut.push_back(uint8_t(gap));
        mOut.push_back(uint8_t(length - 3));
    }

    void runs(const RleRuns& runs, uint32_t s, uint32_t e)
    {
        uint32_t left = 8 * (e - s);
        runs.forEachPiece(s, e, [&](uint8_t colour, uint32_t k) {
            left -= k;
            if (left == 0 && k < 8 && colour == 0) {
                return;  // the decoder fills the last byte with zero bits
            }
            piece(colour, k);
        });
    }

private:
    void piece(uint8_t g, uint32_t k)
    {
        while (k > 0) {
            // More bits of the current colour need a 193 code, or a zero code that flips the state
            // first: 240 one bits after colour 0 give C0, 00, 30.
            if (mState == g && k >= 192) {
                mOut.push_back(0xC1);
                k -= 192;
            } else if (mState == g) {
                mOut.push_back(0x00);
                mState ^= 1;
            } else if (k > 192) {
                mOut.push_back(0xC0);
                k -= 192;
                mState = g;
            } else {
                mOut.push_back(uint8_t(k));
                k = 0;
                mState = g;
            }
        }
    }

    std::vector<uint8_t>& mOut;
    uint8_t mState = 0;
};

}  // namespace

bool kvrle_encode(std::vector<uint8_t>& output, const uint8_t* data, int bitsPerRow, int rows)
{
    if (bitsPerRow <= 0 || bitsPerRow % 8 != 0 || rows <= 0 || data == nullptr) {
        return false;
    }
    const uint64_t total = uint64_t(bitsPerRow / 8) * uint64_t(rows);
    // Below 2^28 bytes, bit positions up to 8 * n fit in 32 bits.
    if (total >= kMaxBytes) {
        return false;
    }
    const uint32_t n = uint32_t(total);
    const RleRuns runs(data, n);

    std::vector<Span> spans;
    for (uint32_t f = 0; f < n; f += spans.back().length) {
        spans.push_back(decide(runs, data, n, f));
    }

    std::vector<uint8_t> out;
    out.reserve(n + n / kMaxLiteral + 8);
    Emitter emitter(out);
    uint32_t f = 0;
    for (size_t i = 0; i < spans.size();) {
        const Kind kind = spans[i].kind;
        if (kind == Kind::Reference) {
            emitter.reference(spans[i].gap, spans[i].length);
            f += spans[i].length;
            ++i;
            continue;
        }
        // A span of runs or literals absorbs the following spans of its kind.
        uint32_t end = f;
        for (; i < spans.size() && spans[i].kind == kind; ++i) {
            end += spans[i].length;
        }
        if (kind == Kind::Literal) {
            emitter.literal(data + f, end - f);
        } else {
            emitter.runs(runs, f, end);
        }
        f = end;
    }
    output.swap(out);
    return true;
}
