#pragma once
// One run of node/pad_page.js, the page that signs on a simulated pad
// through Harvox3, in a network namespace of the caller's own: the folder
// for the registry, pipes, run files and logs, the pad's settings (in
// "Tablet.ini", the service's working folder, and the registry's COM map)
// and the page's outcome.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "connector/testing/child_program.h"
#include "paddriver/support/testing/patient_reply.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/registry_text.h"
#include "platform/testing/temporary_folder.h"

namespace e2e {

// Moves the calling process (and what it starts later) into a new network
// namespace with loopback up, so that nothing started reaches past it and
// fixed ports are free. Empty on success, else why not.
inline std::string enterOwnNetwork()
{
    for (const char* program : {"/usr/bin/chromium", "/usr/bin/node", "/usr/sbin/ip"}) {
        if (!std::filesystem::exists(program))
            return std::string(program) + " is missing (scripts/setup installs it)";
    }
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("no network namespace of its own (unshare: ") + std::strerror(errno) +
               "); these runs need root";
    if (std::system("/usr/sbin/ip link set lo up") != 0)
        return "ip link set lo up failed";
    return std::string();
}

// The road over xrdp: the programs it needs are installed, and the calling
// process (and what it starts later) is moved into a mount namespace of its
// own whose mounts reach no other, where the run mounts its own accounts,
// configurations, /run and /tmp. Each call starts from the namespace the
// process began in, so that a later run (a benchmark's next round) finds
// none of an earlier run's mounts. Empty on success, else why not.
inline std::string enterOwnMounts()
{
    for (const char* program : {"/usr/sbin/xrdp", "/usr/sbin/xrdp-sesman", "/usr/bin/xfreerdp", "/usr/bin/Xvfb",
                                "/usr/lib/xorg/Xorg", "/usr/lib/xorg/modules/drivers/xrdpdev_drv.so"}) {
        if (!std::filesystem::exists(program))
            return std::string(program) + " is missing (scripts/setup installs it)";
    }
    // Joining a mount namespace moves the working folder to its root.
    static const int first = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    const std::filesystem::path folder = std::filesystem::current_path();
    if (first < 0 || setns(first, CLONE_NEWNS) != 0)
        return std::string("cannot go back to the first mount namespace: ") + std::strerror(errno);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("no mount namespace of its own: ") + std::strerror(errno);
    std::error_code ignored;
    std::filesystem::current_path(folder, ignored);
    return std::string();
}

// Sets a text value in the registry store.
inline void setRegistryText(int root, const char* key, const std::string& name, const std::string& text)
{
    HxRegKey handle = nullptr;
    hx_reg_create_key(hx_reg_root(root), key, HX_REG_ACCESS_ALL, &handle, nullptr);
    std::string data;
    harvox::platform::encodeRegistryString(text, &data);
    hx_reg_set_value(handle, name.c_str(), HX_REG_SZ, data.data(), static_cast<uint32_t>(data.size()));
    hx_reg_close_key(handle);
}

class PadChain {
public:
    // The COM port that the pty link stands for.
    static constexpr int kComPort = 7;

    PadChain()
    {
        for (const char* sub : {"registry", "pipe", "run"})
            std::filesystem::create_directories(mFolder / sub);
        setenv("HARVOX_REGISTRY_DIR", (mFolder / "registry").c_str(), 1);
        setenv("HARVOX_PIPE_DIR", (mFolder / "pipe").c_str(), 1);
        setenv("HARVOX_RUN_DIR", (mFolder / "run").c_str(), 1);
        setenv("HARVOX_EVENT_LOG", (mFolder / "events.log").c_str(), 1);
        setenv("HARVOX_SIMPAD", (mFolder / "simpad").c_str(), 1);
        setenv("HARVOX_MODULE_DIR", E2E_MODULES, 1);
    }

    ~PadChain() { unsetenv("HARVOX_USB_BACKEND"); }

    const harvox::testing::TemporaryFolder& folder() const { return mFolder; }

    // The driver's settings that find padsim on the link: "tcp" (padsim on
    // the pad's port 1002 of 127.0.0.1), "pty" (its link as COM7) or "usb"
    // (the simulated USB backend on its socket in the folder), for the
    // device list and as the pad the last search found; or "vc" (padsim at
    // the client of the remote session 2, which the search reaches over the
    // virtual channel; "xrdp": the same pad at the client of a real xrdp
    // session, whose worker the search runs in). The driver gives the pad "TavrineTimeout" (200 ms by
    // default) to take the device list's probe connection and to answer each
    // request; a sanitizer build in a full parallel test run can be slower
    // than that, so the pad gets a second unless the test is about the
    // driver's own time-out. (Where the pad vanishes mid-capture, the stream
    // then ends about a second after it, well within the 10 s those runs
    // allow.)
    enum class ReplyTime { patient, driverDefault };
    void padOn(const std::string& link, ReplyTime reply = ReplyTime::patient)
    {
        std::string settings = "[WTAVRINE]\n";
        if (reply == ReplyTime::patient)
            settings += harvox::testing::patientReplyLine();
        std::string found;
        if (link == "vc" || link == "xrdp") {
            if (link == "vc") {
                setenv("HARVOX_SESSION_ID", "2", 1);
                setenv("HARVOX_CLIENT_NAME", "SIGNING-DESK", 1);
            }
            mFolder.write("Tablet.ini", settings + "USBPad = 16\n");
            return;
        }
        if (link == "tcp") {
            settings += "USBPad = 4\nPadHosts = 127.0.0.1:1002\n";
            found = "127.0.0.1:1002";
        } else if (link == "usb") {
            settings += "USBPad = 2\n";
            setenv("HARVOX_USB_BACKEND", ("sim:" + mFolder / "usb.sock").c_str(), 1);
            found = "ff";
        } else {
            settings += "USBPad = 1\nPadPorts = " + std::to_string(kComPort) + "\n";
            setRegistryText(HX_REG_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", mFolder / "pad-tty",
                            "COM" + std::to_string(kComPort));
            char port[3];
            std::snprintf(port, sizeof port, "%02x", kComPort);
            found = port;
        }
        setRegistryText(HX_REG_CLASSES_ROOT, "Software\\QUORVEL\\Pads", "WTV_Settings", found);
        mFolder.write("Tablet.ini", settings);
    }

    // Runs the page with the plan's members (the inside of a JSON object).
    ChildResult sign(const std::string& plan) const
    {
        const std::string full = "{\"harvox3\":\"" E2E_HARVOX3 "\",\"harvox3Session\":\"" E2E_HARVOX3_SESSION
                                 "\",\"padsim\":\"" E2E_PADSIM "\",\"channelBurst\":\"" E2E_CHANNEL_BURST "\",\"zerrHost\":\"" E2E_ZERR_HOST
                                 "\",\"zerrModule\":\"" E2E_ZERR_MODULE "\",\"folder\":\"" +
                                 mFolder.path() + "\"," + plan + "}";
        ChildResult run = runChild({"/usr/bin/node", E2E_NODE_SCRIPT, full}, 280);
        if (run.exitCode != 0)
            run.output += logs();
        return run;
    }

    std::string file(const std::string& name) const
    {
        std::ifstream in(mFolder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string logs() const
    {
        std::string text;
        for (const char* name : {"harvox3.err", "padsim.err", "zerr_host.err", "worker.err", "xfreerdp.err", "zerr.txt", "burst.out",
                                 "sesman.log", "xrdp.log"})
            text += std::string("\n--- ") + name + "\n" + file(name);
        // The driver's own log, its last lines.
        const std::string driver = file("kvdebug/logfile.log");
        text += "\n--- kvdebug/logfile.log\n" + driver.substr(driver.size() > 8000 ? driver.size() - 8000 : 0);
        return text;
    }

    harvox::testing::TemporaryFolder mFolder{"e2e"};
};

}  // namespace e2e
