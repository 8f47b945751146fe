/*
 * Opens a pad over TCP, serial or USB, runs one command on it and prints the outcome as lines of
 * text. runPadprobe() parses the arguments, reads the image file if there is one, and then makes
 * the device with a PrintingListener. The listener writes the packets and status updates it is
 * handed, and the command's own lines go through it too, so one mutex keeps lines whole. For a
 * capture the same listener counts packets, and the command waits on that count.
 */
#include "paddriver/tools/padprobe.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "paddriver/protocol/device/wtvdevice.h"

namespace {

// Bounds the wait of one capture round, so a pad that sends nothing cannot hang the program; it
// starts anew with each round.
constexpr auto kCaptureLimit = std::chrono::seconds(10);

const char kUsage[] =
    "usage: padprobe (--host HOST:PORT | --port N) [--intent N] [--config 'K=V;...'] "
    "info | capture N [--image F] [--repeat K] | image F | clear\n";

const char kHelp[] =
    "\n"
    "Drives the driver's pad device object on the command line, against a pad or\n"
    "padsim. The first line of its output is \"pid <n>\".\n"
    "\n"
    "  --host HOST:PORT    a pad on TCP\n"
    "  --port N            N > 0: the serial port COM N; -k: the k-th USB pad\n"
    "  --intent N          0 (the default) applies the --config settings on open\n"
    "  --config 'K=V;...'  settings of the [WTAVRINE] section of Tablet.ini: among\n"
    "                      them TavrineTimeout (ms an answer may take),\n"
    "                      EncryptData (0/1), CreateKeyTime (ms), RSAKeyEphemeral\n"
    "                      (0/1), LcdBrightness, ForegroundColor, BackgroundColor,\n"
    "                      PenThickness, InkThreshold (per mille of the pressure)\n"
    "  info                \"key=value\" lines: name, model, firmware, maxx, maxy,\n"
    "                      maxp, lcd, rate, dpi, uid, uid2, valid\n"
    "  capture N           \"capturing\", a \"packet\" line per sample, \"status\"\n"
    "                      lines, \"stopped\" after N packets or 10 s; --image F\n"
    "                      shows the image file F first, --repeat K captures K times\n"
    "  image F             shows the image file F: \"putImage <result>\"\n"
    "  clear               clears the display: \"cleared\"\n"
    "  -version, --version print the version\n"
    "  -h, --help          print this help\n"
    "\n"
    "Exit codes: 0 done, 1 when the pad is not valid or a step failed, 2 for a\n"
    "wrong command line (the usage on standard error).\n";

// The parsed command line. portGiven is kept apart from port so that an explicit "--port 0" still
// counts as given.
struct Options {
    std::string host;
    int port = 0;
    bool portGiven = false;
    unsigned intent = 0;
    std::string config;
    std::string command;
    int count = 0;
    std::string image;
    int repeat = 1;
};

// Base 0 accepts C notation: "0x10" is 16 and "010" is 8. Text without digits or out of range
// makes stoi throw, and comparing used with the length refuses leftovers such as "5x".
bool parseInt(const std::string& text, int& value)
{
    try {
        size_t used = 0;
        value = std::stoi(text, &used, 0);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

// Options and the command may come in any order. A word that fits no branch, a bad or missing
// value and a second command all end in the final else and refuse the whole line.
bool parse(const std::vector<std::string>& arguments, Options& options)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        int number = 0;
        if (a == "--host" && hasValue) {
            options.host = arguments[++i];
        } else if (a == "--port" && hasValue && parseInt(arguments[i + 1], number)) {
            options.port = number;
            options.portGiven = true;
            ++i;
        } else if (a == "--intent" && hasValue && parseInt(arguments[i + 1], number) && number >= 0) {
            options.intent = static_cast<unsigned>(number);
            ++i;
        } else if (a == "--config" && hasValue) {
            options.config = arguments[++i];
        } else if (a == "--image" && hasValue) {
            options.image = arguments[++i];
        } else if (a == "--repeat" && hasValue && parseInt(arguments[i + 1], number) && number > 0) {
            options.repeat = number;
            ++i;
        } else if ((a == "info" || a == "clear") && options.command.empty()) {
            options.command = a;
        } else if (a == "capture" && options.command.empty() && hasValue && parseInt(arguments[i + 1], number) &&
                   number > 0) {
            options.command = a;
            options.count = number;
            ++i;
        } else if (a == "image" && options.command.empty() && hasValue) {
            options.command = a;
            // Shares its field with --image, so one read of the file serves both commands; if both
            // are given, the later one counts.
            options.image = arguments[++i];
        } else {
            return false;
        }
    }
    // True when exactly one of host and port was given. Host alone compares false with true and
    // passes; neither compares true with true, both false with false, and these fail.
    return !options.command.empty() && (options.host.empty() != !options.portGiven);
}

// The [WTAVRINE] section of a configuration text from "K=V;K=V".
std::string configurationText(const std::string& settings)
{
    // "TavrineTimeout=1000;EncryptData=1" becomes the section header and two lines. Empty items,
    // as from ";;", are dropped; the settings themselves are not checked here.
    std::string text = "[WTAVRINE]\n";
    std::istringstream in(settings);
    for (std::string item; std::getline(in, item, ';');) {
        if (!item.empty()) {
            text += item + "\n";
        }
    }
    return text;
}

// False when the file cannot be opened. An empty file succeeds with empty content, which capture
// then passes on just as if no image had been named.
bool readFile(const std::string& path, std::string& content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Writes the packets and status updates as they come, one whole line each.
class PrintingListener : public APadListener {
public:
    explicit PrintingListener(std::ostream& out) : mOut(out) {}

    void screenEvent(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void pointEvent(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void tabletEvent(const HX_WINTAB_PACKET* p) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        // std::endl flushes, so a program reading the output through a pipe sees each packet as it
        // comes.
        mOut << "packet " << p->pkTime << ' ' << p->pkSerialNumber << ' ' << p->pkCursor << ' ' << p->pkButtons << ' '
             << p->pkX << ' ' << p->pkY << ' ' << p->pkNormalPressure << std::endl;
        // Counted after the line is written, so that waitPackets() returns once the last packet it
        // waited for has been printed.
        ++mPackets;
        mChanged.notify_all();
    }
    void SendStatusUpdate(int32_t what, int32_t detail) override
    {
        // line() takes mLock itself, so it must not be called with the lock held: std::mutex is
        // not recursive.
        line("status " + std::to_string(what) + " " + std::to_string(detail));
    }

    void line(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mLock);
        mOut << text << std::endl;
    }
    void resetCount()
    {
        std::lock_guard<std::mutex> lock(mLock);
        mPackets = 0;
    }
    // Waits until count packets came or the limit passed.
    void waitPackets(int count)
    {
        std::unique_lock<std::mutex> lock(mLock);
        // The count is tested under the lock before sleeping, so packets that came before the call
        // are not missed. Packets arriving after the wait ends are still printed.
        mChanged.wait_for(lock, kCaptureLimit, [&] { return mPackets >= count; });
    }

private:
    std::ostream& mOut;
    // Guards both mOut and mPackets.
    std::mutex mLock;
    std::condition_variable mChanged;
    int mPackets = 0;
};

// The variables start at zero or empty, which is what gets printed if a getter leaves them
// untouched.
void printInfo(WTVDevice& device, PrintingListener& print)
{
    std::string name;
    device.getDeviceName(name);
    int firmware = 0;
    device.getFirmwareVersion(firmware);
    int maxX = 0;
    int maxY = 0;
    device.getTabletSize(maxX, maxY);
    int width = 0;
    int height = 0;
    device.getLcdSize(width, height);
    std::string uid2;
    device.getUid2(uid2);
    std::ostringstream uid;
    // A stream of its own keeps std::hex from changing how the listener's stream prints later
    // numbers.
    uid << "0x" << std::hex << device.getUid();
    print.line("name=" + name);
    print.line("model=" + std::to_string(device.getModel()));
    // The high part is the major number and the low byte the minor, both in decimal: 0x0105 prints
    // as 1.5.
    print.line("firmware=" + std::to_string(firmware >> 8) + "." + std::to_string(firmware & 0xFF));
    print.line("maxx=" + std::to_string(maxX));
    print.line("maxy=" + std::to_string(maxY));
    print.line("maxp=" + std::to_string(device.getMaxPressure()));
    print.line("lcd=" + std::to_string(width) + "x" + std::to_string(height));
    print.line("rate=" + std::to_string(device.getSampleRate()));
    print.line("dpi=" + std::to_string(device.getResolution()));
    print.line("uid=" + uid.str());
    print.line("uid2=" + uid2);
    print.line(std::string("valid=") + (device.isValid() ? "1" : "0"));
}

// Runs the rounds one after another on the same open device and gives up at the first that does
// not start. A round ended by the time limit still counts as done, so the status is 0 even with
// fewer packets.
int capture(WTVDevice& device, PrintingListener& print, const Options& options, const std::string& image)
{
    for (int round = 0; round < options.repeat; ++round) {
        // Must come before startAcquire(), or packets of the previous round would count towards
        // this one and the first new ones could be wiped.
        print.resetCount();
        const int result = device.startAcquire(image);
        if (result != 0) {
            print.line("startAcquire " + std::to_string(result));
            return 1;
        }
        print.line("capturing");
        print.waitPackets(options.count);
        device.stopAcquire();
        print.line("stopped");
    }
    return 0;
}

}  // namespace

int runPadprobe(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    if (arguments.size() == 1 && (arguments[0] == "-h" || arguments[0] == "--help")) {
        out << kUsage << kHelp;
        // The flush brings a failed write to light, such as on a full disk, and turns it into
        // status 2.
        return out.flush() ? 0 : 2;
    }
    if (arguments.size() == 1 && (arguments[0] == "-version" || arguments[0] == "--version")) {
        out << "padprobe " HARVOX_VERSION "\n";
        return out.flush() ? 0 : 2;
    }
    Options options;
    if (!parse(arguments, options)) {
        err << kUsage;
        return 2;
    }
    std::string image;
    // Read before the pad is opened, so a wrong path ends the run without touching the device.
    if (!options.image.empty() && !readFile(options.image, image)) {
        err << "cannot read " << options.image << "\n";
        return 2;
    }
    PrintingListener print(out);
    // Printed before the device is made, because from then on the device can print through the
    // listener and this line has to come first.
    print.line("pid " + std::to_string(getpid()));
    const std::string text = configurationText(options.config);
    const PadConfiguration configuration(text.c_str(), "WTAVRINE", nullptr);
    std::unique_ptr<WTVDevice> device;
    try {
        device = std::make_unique<WTVDevice>(nullptr, options.host.empty() ? nullptr : options.host.c_str(),
                                             options.port, configuration, options.intent, &print);
    } catch (const std::exception& e) {
        err << e.what() << "\n";
        return 1;
    }
    int status = 0;
    if (options.command == "info") {
        // info also runs on an invalid device, to show what could be learned and "valid=0"; the
        // other commands stop at the check below.
        printInfo(*device, print);
        status = device->isValid() ? 0 : 1;
    } else if (!device->isValid()) {
        print.line("not valid");
        status = 1;
    } else if (options.command == "capture") {
        status = capture(*device, print, options, image);
    } else if (options.command == "image") {
        const int result = device->putImage(reinterpret_cast<const uint8_t*>(image.data()),
                                            static_cast<int>(image.size()));
        print.line("putImage " + std::to_string(result));
        status = result == 0 ? 0 : 1;
    } else {
        device->clearLcd();
        print.line("cleared");
    }
    // Destroys the device while print, the listener it points to, still exists.
    device.reset();
    return status;
}
