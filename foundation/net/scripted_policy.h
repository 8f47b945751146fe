#pragma once
// An admission policy whose decisions a test writes, and which keeps what
// it was shown, for tests of the server's side of admission.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/net/admission_policy.h"

namespace de::quorvel::nubex::testing {

// "1000: 2 places, 1 closing, idle receiving busy" (the kinds he has open).
inline std::string describe(const PlaceHolder& holder)
{
    std::string text = std::to_string(holder.user) + ": " + std::to_string(holder.places) + " places, " +
                       std::to_string(holder.closing) + " closing,";
    for (const auto& [open, kind] : {std::pair{holder.idle, " idle"}, std::pair{holder.receiving, " receiving"},
                                     std::pair{holder.busy, " busy"}}) {
        if (open) {
            text += kind;
        }
    }
    return text;
}

// Its decisions, and the views it was shown (it takes a lock of its own for
// the test's look, under the server's).
class ScriptedPolicy : public AdmissionPolicy {
public:
    using Decide = std::function<AdmissionDecision(uint32_t user)>;
    explicit ScriptedPolicy(Decide decide) : mDecide(std::move(decide)) {}

    AdmissionDecision decide(uint32_t user, const AdmissionView& view) const override
    {
        std::vector<PlaceHolder> holders;
        view.forEachHolder([&](const PlaceHolder& holder) { holders.push_back(holder); });
        std::lock_guard<std::mutex> lock(mLock);
        mLastBound = view.bound();
        mLastHolders = std::move(holders);
        return mDecide(user);
    }

    // The holders of the last view it was shown, and its bound.
    std::vector<PlaceHolder> lastHolders() const
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mLastHolders;
    }
    size_t lastBound() const
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mLastBound;
    }

private:
    Decide mDecide;
    mutable std::mutex mLock;
    mutable std::vector<PlaceHolder> mLastHolders;
    mutable size_t mLastBound = 0;
};

}  // namespace de::quorvel::nubex::testing
