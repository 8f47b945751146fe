#pragma once
// Lines that the outside can cause again and again (one per connection or
// per request: clients that reset their connections, requests that fail)
// are written at most once a second each, with the count of those held
// back: a flood of them costs the log a few lines a second, never one line
// per event.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace harvox::platform {

class RepeatLimit {
public:
    // Texts written in one second at most before further new texts are
    // only counted (texts that differ in a number each time).
    static constexpr uint32_t kTextsPerSecond = 20;

    // write receives each line to write, never under a lock of this object.
    explicit RepeatLimit(std::function<void(const std::string&)> write);
    // Writes the counts still held back.
    ~RepeatLimit();
    RepeatLimit(const RepeatLimit&) = delete;
    RepeatLimit& operator=(const RepeatLimit&) = delete;

    // Writes the text at once when it was not written in the last second,
    // with the count of its repeats held back meanwhile; otherwise counts
    // it. The counts of texts not said again are written a second after
    // them, as soon as anything is said.
    void say(const std::string& text);

private:
    struct Text {
        uint32_t writtenAt = 0;  // tick count
        unsigned long heldBack = 0;
    };

    // The lines of the counts that were held back a second or more ago (all:
    // every count); forgets the texts written that long ago.
    void takeCountsDue(uint32_t now, bool all, std::vector<std::string>* lines);
    // The line of the new texts held back, if any.
    void takeOthers(std::vector<std::string>* lines);

    std::function<void(const std::string&)> mWrite;
    std::mutex mLock;
    std::unordered_map<std::string, Text> mTexts;
    uint32_t mSecondStart = 0;   // of the second that mNewTexts counts in
    uint32_t mNewTexts = 0;      // texts written in it
    unsigned long mOthers = 0;   // new texts held back beyond those
};

// The line that says a text once with the count of its further repeats
// held back: "<text> ... and N more times". Every line written stands for
// its text once and for the repeats it names.
std::string withRepeats(const std::string& text, unsigned long heldBack);

}  // namespace harvox::platform
