/*
 * Writes a text at once when it is new and only counts its repeats within the next second. say()
 * decides under the lock what is due, collects it in a local list and calls mWrite after
 * unlocking. Held-back counts come out with a later say() or in the destructor; no timer runs
 * here.
 */
#include "platform/services/repeat_limit.h"

#include "platform/threads/ticks.h"

namespace harvox::platform {

namespace {

constexpr uint32_t kSecondMs = 1000;

}  // namespace

std::string withRepeats(const std::string& text, unsigned long heldBack)
{
    return text + " ... and " + std::to_string(heldBack) + " more times";
}

RepeatLimit::RepeatLimit(std::function<void(const std::string&)> write) : mWrite(std::move(write)) {}

RepeatLimit::~RepeatLimit()
{
    std::vector<std::string> lines;
    // Takes no lock, so no other thread may still be in say().
    takeCountsDue(tickCount(), true, &lines);
    for (const std::string& line : lines)
        mWrite(line);
}

void RepeatLimit::takeCountsDue(uint32_t now, bool all, std::vector<std::string>* lines)
{
    for (auto text = mTexts.begin(); text != mTexts.end();) {
        // Unsigned subtraction stays right when the tick count wraps: from 4294967200 to 300 is
        // 396 ms.
        if (!all && now - text->second.writtenAt < kSecondMs) {
            ++text;
            continue;
        }
        // Each line stands for its text once and for the repeats it names.
        const unsigned long heldBack = text->second.heldBack;
        // Three held back give the text "... and 2 more times"; one gives the text alone.
        if (heldBack != 0)
            lines->push_back(heldBack == 1 ? text->first : withRepeats(text->first, heldBack - 1));
        // Erased even with nothing held back, which keeps old texts from piling up.
        text = mTexts.erase(text);
    }
    if (all)
        takeOthers(lines);
}

void RepeatLimit::takeOthers(std::vector<std::string>* lines)
{
    if (mOthers != 0)
        lines->push_back(std::to_string(mOthers) + " other lines held back");
    mOthers = 0;
}

void RepeatLimit::say(const std::string& text)
{
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> hold(mLock);
        const uint32_t now = tickCount();
        if (now - mSecondStart >= kSecondMs) {
            takeOthers(&lines);
            mSecondStart = now;
            mNewTexts = 0;
        }
        const auto known = mTexts.find(text);
        if (known != mTexts.end() && now - known->second.writtenAt >= kSecondMs) {
            // Its second is over: written again, with those held back.
            lines.push_back(known->second.heldBack != 0 ? withRepeats(text, known->second.heldBack) : text);
            known->second = Text{now, 0};
        } else if (known != mTexts.end()) {
            ++known->second.heldBack;
        } else if (mNewTexts >= kTextsPerSecond) {
            ++mOthers;
        } else {
            ++mNewTexts;
            mTexts[text].writtenAt = now;
            lines.push_back(text);
        }
        // Must follow the handling of this text, whose expired entry would otherwise be erased and
        // its count written as a separate line.
        takeCountsDue(now, false, &lines);
    }
    for (const std::string& line : lines)
        mWrite(line);
}

}  // namespace harvox::platform
