// Mutation runs over every reader: damaged, cut and oversized inputs must
// give one of the documented result codes; the sanitizers catch any read out
// of bounds, and an allocation without bound would exhaust them.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <stdexcept>

#include "sigformats/kv_dynsig_reference.h"
#include "sigformats/kvff_iso.h"
#include "sigformats/sig_container.h"
#include "sigformats/testing/fixtures.h"

using namespace fixtures;

namespace {

// The number of mutated inputs for each mutationRun call, shared out over its seeds.
const int kRuns = 100000;

KVDynSigReference seedReference(int vectors, bool times)
{
    KVDynSigReference r;
    for (int k = 0; k < 2; ++k) {
        KVDynSigSignature s;
        s.setResolution(1000);
        s.setDevice(2);
        // Both signatures get the same sample rate and device number, because addSignature throws
        // std::invalid_argument when these differ.
        s.setSampleRate(120);
        s.setMaxPressure(1023);
        s.setTimestamp(1700000000 + k);
        s.setSerial(reinterpret_cast<const unsigned char*>("SERIAL"), 6);
        for (int i = 0; i < vectors; ++i) {
            // The remainders keep x below 500, y below 300 and pressure within the maximum of
            // 1023. Vector 40 becomes (20, 260, 792) with time 160; a time of -1 stands for a
            // signature without times.
            s.addVector(i * 13 % 500, i * 29 % 300, i * 71 % 1024, times ? i * 4 : -1);
        }
        r.addSignature(s, 0);
    }
    return r;
}

class Mutator {
public:
    // A fixed seed makes the same build produce the same inputs again, so a failure can be
    // repeated.
    explicit Mutator(unsigned seed) : mRandom(seed) {}

    Bytes mutate(const Bytes& seed)
    {
        Bytes data = seed;
        const int edits = 1 + static_cast<int>(mRandom() % 4);
        // One to four edits are applied on top of each other. A cut or an erase can empty the
        // data, and the loop must then stop because the position is taken modulo the size.
        for (int e = 0; e < edits && !data.empty(); ++e) {
            const size_t at = mRandom() % data.size();
            switch (mRandom() % 7) {
            case 0:  // flip bits
                data[at] ^= static_cast<unsigned char>(1u << (mRandom() % 8));
                break;
            case 1:  // random byte
                data[at] = static_cast<unsigned char>(mRandom());
                break;
            case 2:  // cut
                // The position is below the size, so a cut removes at least one byte and may
                // remove them all.
                data.resize(at);
                break;
            case 3: {  // extreme 32-bit value, such as a length
                static const uint32_t extremes[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x00FFFFFF, 0xFFFF};
                const uint32_t v = extremes[mRandom() % 7];
                for (size_t i = 0; i < 4 && at + i < data.size(); ++i) {
                    // The order is drawn anew for every byte, so 0x7FFFFFFF can land as 7F FF FF
                    // FF, FF FF FF 7F, 7F FF FF 7F or four FF bytes. Near the end only the bytes
                    // that fit are overwritten.
                    data[at + i] = static_cast<unsigned char>(v >> (8 * (mRandom() % 2 ? 3 - i : i)));
                }
                break;
            }
            case 4:  // insert bytes
                // Inserts one to eight copies of a single random value, which shifts all later
                // fields.
                data.insert(data.begin() + static_cast<long>(at), 1 + mRandom() % 8,
                            static_cast<unsigned char>(mRandom()));
                break;
            case 5:  // erase bytes
                // Removes one to eight bytes, fewer when the end is nearer.
                data.erase(data.begin() + static_cast<long>(at),
                           data.begin() + static_cast<long>(std::min(data.size(), at + 1 + mRandom() % 8)));
                break;
            default:  // repeat a piece
                data.insert(data.end(), data.begin() + static_cast<long>(at),
                            data.begin() + static_cast<long>(std::min(data.size(), at + 16)));
                break;
            }
        }
        return data;
    }

private:
    std::mt19937 mRandom;
};

// Runs the reader over mutations of the seeds; every result must be one of
// the allowed codes. Counts the results that succeeded.
template <typename Read>
int mutationRun(const std::vector<Bytes>& seeds, const std::set<int>& allowed, Read read, unsigned seed)
{
    Mutator mutator(seed);
    int succeeded = 0;
    for (int i = 0; i < kRuns; ++i) {
        // The seeds take turns, so three of them get about 33,333 runs each. The list must not be
        // empty because its size is the divisor.
        const Bytes data = mutator.mutate(seeds[static_cast<size_t>(i) % seeds.size()]);
        const int rc = read(data);
        // The run stops at the first result outside the set and prints the input in hex, which is
        // enough to replay it without the generator.
        if (allowed.count(rc) == 0) {
            ADD_FAILURE() << "result " << rc << " for " << hex(data);
            return succeeded;
        }
        succeeded += rc == 0;
    }
    return succeeded;
}

const unsigned char* pointer(const Bytes& data)
{
    // data() of an empty vector may be null; this gives the readers a real address together with
    // length 0.
    static const unsigned char none = 0;
    return data.empty() ? &none : data.data();
}

// ISO readers may also pass on the std::invalid_argument of addSignature
// for representations whose sample rate or device number differ; counted
// as -2 here.
int loadIso(const Bytes& data)
{
    KVDynSigReference r;
    try {
        return KVFFIsoLoadReference2(pointer(data), static_cast<int>(data.size()), &r, 0);
    } catch (const std::invalid_argument&) {
        // No reader documents -2, so it cannot be mistaken for a result code.
        return -2;
    }
}

}  // namespace

TEST(Mutation, ContainerReader)
{
    std::vector<Bytes> seeds = {save(seedReference(4, false), 4), save(seedReference(4, true), 4),
                                save(seedReference(60, true), 4)};
    // The size checks make sure that the seeds cover both a short container and one long enough
    // for an encrypted payload; otherwise one path could drop out of the test unnoticed.
    ASSERT_LT(seeds[0].size(), 228u);
    ASSERT_GT(seeds[2].size(), 228u);  // encrypted payload
    int ok = mutationRun(seeds, {0, -1, -6, -11, -15},
                         [](const Bytes& data) {
                             KVDynSigReference r;
                             return LoadBufferedReferenceDyn(pointer(data), static_cast<int>(data.size()), &r);
                         },
                         1);
    // A reader that refused every input would also return only allowed codes, so at least one
    // mutation has to load.
    EXPECT_GT(ok, 0);
}

TEST(Mutation, IsoReader)
{
    KVDynSigReference timed = seedReference(6, true);
    KVDynSigReference untimed = seedReference(6, false);
    KVDynSigReference single;
    // The plain version 1.0 format can hold only one signature, so those seeds need a reference of
    // their own.
    single.addSignature(timed.getSignature(0), 0);
    std::vector<Bytes> seeds = {save(timed, 0x2000), save(untimed, 0x2000), save(single, 0x1000),
                                save(single, 0x1000 | 0x100000)};
    // The container's codes -11 and -15 are left out, so an ISO reader returning one of them fails
    // the test.
    int ok = mutationRun(seeds, {0, -1, -2, -6, -35}, loadIso, 2);
    EXPECT_GT(ok, 0);
}

TEST(Mutation, CbeffReaders)
{
    KVDynSigReference several = seedReference(5, true);
    KVDynSigReference single;
    single.addSignature(several.getSignature(0), 0);
    std::vector<Bytes> seeds = {save(single, 0x1200), save(single, 0x1200 | 0x400000), save(several, 0x2200),
                                save(single, 0x1300 | 0x400000), save(several, 0x2300),
                                save(several, 0x1600 | 0x400000), save(several, 0x2600),
                                save(single, 0x1600 | 0x400000)};
    // An empty seed would pass through mutate unchanged and leave its wrapper untested, so this is
    // checked before the long run.
    for (const Bytes& seed : seeds) {
        ASSERT_FALSE(seed.empty());
    }
    int ok = mutationRun(seeds, {0, -1, -2, -6, -35}, loadIso, 3);
    EXPECT_GT(ok, 0);
}

TEST(Mutation, ReferenceLoaderChoosesAReader)
{
    KVDynSigReference r = seedReference(5, true);
    std::vector<Bytes> seeds = {save(r, 4), save(r, 0x2000), save(r, 0x2600)};
    // An edit to the first bytes can send the data to another reader, so the allowed set joins the
    // codes of the container and ISO tests.
    int ok = mutationRun(seeds, {0, -1, -2, -6, -11, -15, -35},
                         [](const Bytes& data) {
                             KVDynSigReference back;
                             try {
                                 return back.loadReference2(pointer(data), static_cast<int>(data.size()), 0);
                             } catch (const std::invalid_argument&) {
                                 return -2;
                             }
                         },
                         4);
    EXPECT_GT(ok, 0);
}
