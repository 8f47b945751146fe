#pragma once
// Shared by the layer's tests and benchmarks: a listener that writes down
// what it hears, the folder of the running program (where the simulated
// modules lie below simpad/), and small file helpers.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "padaccess/pad/tablet_listener.h"
#include "platform/testing/wait_until.h"
#include "platform/windows/window_messages.h"

namespace pad_test {

struct Recorder : harvox::padaccess::KVTabletListener2 {
    std::vector<std::string> events;
    void startBlock() override { events.push_back("start"); }
    void stopBlock() override { events.push_back("stop"); }
    void ink(int, int, int) override {}
    void ink(int x, int y, int p, int t) override
    {
        events.push_back("ink " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(p) + "@" +
                         std::to_string(t));
    }
    void button(int id, int v) override { events.push_back("button " + std::to_string(id) + "," + std::to_string(v)); }
    void virtualEvent(int id, int v) override
    {
        events.push_back("virtual " + std::to_string(id) + "," + std::to_string(v));
    }
    void status(int k, int d) override { events.push_back("status " + std::to_string(k) + "," + std::to_string(d)); }
};

// A Recorder that also notes whether any ink came on a thread other than
// the one that made it.
struct ThreadRecorder : Recorder {
    const std::thread::id owner = std::this_thread::get_id();
    bool elsewhere = false;
    int inks = 0;
    void ink(int x, int y, int p, int t) override
    {
        elsewhere = elsewhere || std::this_thread::get_id() != owner;
        ++inks;
        Recorder::ink(x, y, p, t);
    }
};

// Pumps the calling thread's messages until done() or the bound passed.
template <typename Done>
bool pumpUntil(Done done, std::chrono::milliseconds bound = harvox::testing::kWaitBound)
{
    return harvox::testing::waitUntil(
        [&] {
            HX_MSG message{};
            while (!done() && hx_win_peek(&message, nullptr, 0, 0, 1)) {
                hx_win_dispatch(&message);
            }
            return done();
        },
        bound, std::chrono::milliseconds(1));
}

inline std::string programFolder()
{
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path(self, length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.rfind('/'));
}

// The folder of a simulated module flavour.
inline std::string simpadFolder(const std::string& flavour)
{
    return programFolder() + "/simpad/" + flavour;
}

inline std::string readAll(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline size_t countOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// True while the module file is loaded in this process.
inline bool isLoadedNow(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

}  // namespace pad_test
