#pragma once
// Test support: the test process logs at level 5 into a file in a temporary
// folder of its own (set up before the first test runs), and tests read what
// an operation logged.
#include <string>
#include <vector>

namespace utility_test {

// A fresh temporary folder (mkdtemp); removed with removeTree.
std::string makeTempFolder();
void removeTree(const std::string& path);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// True when text has the shape: '#' stands for a decimal digit, '%' for a
// lower-case hexadecimal digit, every other character for itself.
bool matchesShape(const std::string& text, const std::string& shape);

// The shape of a log line's time stamp: "dd.mm.yyyy hh:mm:ss.mmm".
extern const char kStampShape[];

// What the process logged from construction on.
class LogCapture {
public:
    LogCapture();
    // The lines written since, each as its level digit, a blank and the
    // message (a time stamp taken out, the line feed kept).
    std::vector<std::string> messages() const;
    // All of them, joined.
    std::string text() const;

private:
    size_t start_;
};

}  // namespace utility_test
