/*
 * Turns a text script into the behaviour of a simulated pad and replays its events from one thread
 * per opened context. loadScript applies the lines of one module's section over the default
 * values. Playback::open copies the events and starts play, which waits, stamps, queues a packet
 * and posts a message; the receiver then fetches it with Playback::take. contextsLock guards the
 * list of open contexts, and each context's own lock guards its queue and stop flag; where both
 * are held, contextsLock comes first.
 */
#include "padaccess/simpad/simpad_script.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

namespace simpad {

namespace {

uint64_t nowMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The casts come before the arithmetic so that it runs in 64 bits: 2 s and 1500000 ns give
    // 2000000 + 1500 = 2001500.
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// "\n" in a value stands for a line feed.
std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Other escapes stay as written, and so does a backslash at the end of the text. A doubled
        // backslash is not an escape either: two of them before an n give one backslash and a line
        // feed.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Takes the remainder of the line after leading blanks, so values may contain spaces. With nothing
// left the value is empty.
std::string rest(std::istringstream& fields)
{
    std::string value;
    std::getline(fields >> std::ws, value);
    return unescape(value);
}

// packet <delay ms> <x> <y> <pressure> [time] [buttons]
// packets <count> <delay ms> <x> <y> <pressure>: x grows by one each
void parsePackets(bool several, std::istringstream& fields, Script* s)
{
    int count = 1;
    if (several) {
        fields >> count;
    }
    Event e;
    // When no time is given this stays -1 and is stored as 0xFFFFFFFF, which tells it apart from a
    // scripted 0.
    int64_t time = -1;
    uint32_t buttons = 0;
    fields >> e.delayMs >> e.packet.pkX >> e.packet.pkY >> e.packet.pkNormalPressure;
    // Buttons are read just after a time, so a line that sets them must give a time too.
    if (!several && fields >> time) {
        fields >> buttons;
    }
    e.packet.pkTime = static_cast<uint32_t>(time);
    e.packet.pkButtons = buttons;
    // The delay is copied into each event: "packets 3 10 100 50 200" queues x 100, 101 and 102,
    // each 10 ms after the one before. A count of 0 adds nothing.
    for (int i = 0; i < count; ++i) {
        s->events.push_back(e);
        ++e.packet.pkX;
    }
}

// info <category> <index> int <value> | text <text> | none
Answer parseAnswer(std::istringstream& fields)
{
    Answer a;
    std::string kind, number;
    fields >> number;
    // Base 0 accepts decimal and 0x notation alike, so 100 and 0x64 are the same category. Text
    // that is no number makes stoul throw.
    a.category = static_cast<uint32_t>(std::stoul(number, nullptr, 0));
    fields >> number >> kind;
    a.index = static_cast<uint32_t>(std::stoul(number, nullptr, 0));
    if (kind == "int") {
        int32_t value = 0;
        fields >> number;
        value = static_cast<int32_t>(std::stol(number, nullptr, 0));
        // Kept as raw bytes in machine order, because WTInfoA copies them out unchanged.
        a.bytes.assign(reinterpret_cast<const char*>(&value), sizeof value);
    } else if (kind == "text") {
        a.bytes = rest(fields);
        // The terminator is part of the answer and of its reported size: "text AB" gives 3 bytes.
        a.bytes += '\0';
    } else {
        a.answered = false;
    }
    return a;
}

// The first word selects the field and an unknown one is ignored. Single values are overwritten by
// a later line, while failures, devices, events and answers add up.
void parseLine(const std::string& line, Script* s)
{
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "name") {
        s->deviceName = rest(fields);
    } else if (key == "interface") {
        s->interfaceId = rest(fields);
    } else if (key == "specifier") {
        s->specifier = rest(fields);
    } else if (key == "configuration") {
        s->configuration = rest(fields);
    } else if (key == "lcd") {
        fields >> s->lcdWidth >> s->lcdHeight;
    } else if (key == "extent") {
        fields >> s->maxX >> s->maxY;
    } else if (key == "pressure") {
        fields >> s->maxPressure;
    } else if (key == "rate") {
        fields >> s->rate;
    } else if (key == "fail") {
        s->failures.push_back(rest(fields));
    } else if (key == "nodevices") {
        // "device" lines append to the two default devices, so a script that wants just its own
        // list puts "nodevices" before them.
        s->devices.clear();
    } else if (key == "device") {
        const std::string value = rest(fields);
        // The first bar splits name and configuration, so "A|B|C" gives "A" and "B|C". Without a
        // bar the whole value is the name.
        const size_t bar = value.find('|');
        s->devices.emplace_back(value.substr(0, bar), bar == std::string::npos ? "" : value.substr(bar + 1));
    } else if (key == "packet" || key == "packets") {
        parsePackets(key == "packets", fields, s);
    } else if (key == "info") {
        s->answers.push_back(parseAnswer(fields));
    } else if (key == "connect") {
        fields >> s->connectAt;
    } else if (key == "button") {
        Event e;
        e.button = true;
        fields >> e.delayMs >> e.source >> e.detail >> e.kind;
        s->events.push_back(e);
    } else if (key == "status") {
        Event e;
        e.status = true;
        fields >> e.delayMs >> e.source >> e.detail;
        s->events.push_back(e);
    }
}

// Created by Playback::open and deleted by Playback::close after the thread has ended. The events
// are the context's own copy and do not change once the thread runs, so play reads them without
// the lock.
struct Context {
    HX_HWND window;
    uint32_t message;
    std::vector<Event> events;
    std::mutex lock;
    std::deque<HX_WINTAB_PACKET> queued;
    bool stop = false;
    pthread_t thread{};
};

std::mutex contextsLock;
std::vector<Context*> contexts;
// Shared by the contexts of this module: a new playback resets the times of the one before.
std::vector<uint64_t> sendTimes;
std::mutex sendTimesLock;

// The script's pause before an event, as a pad's pen would take it.
void sleepMs(double ms)
{
    if (ms <= 0) {
        return;
    }
    // Splits into whole seconds and nanoseconds: 1500.5 ms becomes 1 s and 500500000 ns.
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>((ms - static_cast<long>(ms / 1000) * 1000) * 1e6)};
    // A signal can end the sleep early; nanosleep then leaves the remaining time in pause, and the
    // loop sleeps that off.
    while (nanosleep(&pause, &pause) != 0) {
    }
}

void* play(void* argument)
{
    auto* c = static_cast<Context*>(argument);
    size_t packetIndex = 0;
    for (const Event& e : c->events) {
        sleepMs(e.delayMs);
        if (e.button) {
            // A button event posts nothing here, but its delay still pushes back the events after
            // it.
            continue;
        }
        if (e.status) {
            hx_win_post(c->window, HX_WT_STATUS, static_cast<HX_WPARAM>(e.source), e.detail);
            continue;
        }
        {
            // Stamped before it can be fetched.
            std::lock_guard<std::mutex> guard(sendTimesLock);
            // Another open may have replaced the list with a shorter one in the meantime.
            if (packetIndex >= sendTimes.size()) {
                sendTimes.resize(packetIndex + 1);
            }
            sendTimes[packetIndex++] = nowMicroseconds();
        }
        {
            std::lock_guard<std::mutex> guard(c->lock);
            if (c->stop) {
                break;
            }
            // Queued before the message is posted, so a receiver that reacts to it finds the
            // packet.
            c->queued.push_back(e.packet);
        }
        hx_win_post(c->window, c->message, 0, 0);
    }
    return nullptr;
}

}  // namespace

bool Script::fails(const char* what) const
{
    return std::find(failures.begin(), failures.end(), what) != failures.end();
}

std::string decimal(long long value)
{
    // The longest value, the minimum of a 64-bit number, takes 20 characters and the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "%lld", value);
    return text;
}

Script loadScript(const char* module)
{
    Script s;
    const char* path = std::getenv("HARVOX_SIMPAD");
    if (path == nullptr || *path == '\0') {
        return s;
    }
    std::ifstream file(path);
    const std::string header = std::string("[") + module + "]";
    bool inSection = false;
    for (std::string line; std::getline(file, line);) {
        // Scripts with Windows line ends would otherwise fail the exact header comparison.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line[0] == '[') {
            // The whole line must equal the header, so a trailing blank makes it another section.
            // Sections of the same name add up.
            inSection = line == header;
        } else if (inSection && !line.empty() && line[0] != '#') {
            parseLine(line, &s);
        }
    }
    return s;
}

void logCall(const char* function, const std::string& argument)
{
    static std::mutex logLock;
    const char* path = std::getenv("HARVOX_SIMPAD_LOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    // Keeps lines from several threads apart. Closing the file after each line makes it readable
    // as soon as the call returns.
    std::lock_guard<std::mutex> lock(logLock);
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s %s%s%s\n", SIMPAD_FLAVOUR, function, argument.empty() ? "" : " ", argument.c_str());
        std::fclose(file);
    }
}

Script ownScript()
{
    return loadScript(SIMPAD_MODULE);
}

const Answer* Script::answer(uint32_t category, uint32_t index) const
{
    // The first matching line wins. The pointer leads into answers and is valid as long as that
    // list is unchanged.
    for (const Answer& a : answers) {
        if (a.category == category && a.index == index) {
            return &a;
        }
    }
    return nullptr;
}

uint64_t sentAt(size_t index)
{
    std::lock_guard<std::mutex> guard(sendTimesLock);
    return index < sendTimes.size() ? sendTimes[index] : 0;
}

HX_HCTX Playback::open(const Script& script, HX_HWND window, uint32_t message)
{
    auto* c = new Context;
    c->window = window;
    c->message = message;
    c->events = script.events;
    {
        std::lock_guard<std::mutex> guard(sendTimesLock);
        // Must happen before the thread starts, or it could wipe out the first stamps.
        sendTimes.assign(script.events.size(), 0);
    }
    if (pthread_create(&c->thread, nullptr, play, c) != 0) {
        delete c;
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(contextsLock);
    contexts.push_back(c);
    return c;
}

bool Playback::close(HX_HCTX context)
{
    Context* c = nullptr;
    {
        std::lock_guard<std::mutex> guard(contextsLock);
        const auto found = std::find(contexts.begin(), contexts.end(), static_cast<Context*>(context));
        if (found == contexts.end()) {
            return false;
        }
        c = *found;
        // Removed under the lock, so of two calls closing the same handle just one goes on to free
        // it.
        contexts.erase(found);
    }
    {
        std::lock_guard<std::mutex> guard(c->lock);
        c->stop = true;
    }
    // The thread uses the context until it ends, so the delete has to wait. It checks stop right
    // before queueing a packet, so a running pause is waited out first.
    pthread_join(c->thread, nullptr);
    delete c;
    return true;
}

void Playback::closeAll()
{
    for (;;) {
        HX_HCTX next = nullptr;
        {
            std::lock_guard<std::mutex> guard(contextsLock);
            if (contexts.empty()) {
                return;
            }
            next = contexts.front();
        }
        // Called with contextsLock released, since close locks it itself and a std::mutex cannot
        // be locked twice by one thread.
        close(next);
    }
}

int32_t Playback::take(HX_HCTX context, int32_t maximum, HX_WINTAB_PACKET* packets)
{
    // Held to the end, so that close cannot remove and free the context while its packets are
    // copied.
    std::lock_guard<std::mutex> guard(contextsLock);
    auto* c = static_cast<Context*>(context);
    if (std::find(contexts.begin(), contexts.end(), c) == contexts.end()) {
        return 0;
    }
    std::lock_guard<std::mutex> queueGuard(c->lock);
    int32_t count = 0;
    while (count < maximum && !c->queued.empty()) {
        packets[count++] = c->queued.front();
        c->queued.pop_front();
    }
    return count;
}

}  // namespace simpad
