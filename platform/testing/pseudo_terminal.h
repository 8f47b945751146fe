#pragma once
// A pseudo-terminal for serial-port tests: the test holds the master end and
// plays the device; the code under test opens the slave as its port.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace harvox::testing {

class PseudoTerminal {
public:
    PseudoTerminal()
    {
        mMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (mMaster < 0 || grantpt(mMaster) != 0 || unlockpt(mMaster) != 0) {
            throw std::runtime_error("posix_openpt failed");
        }
        char name[64];
        if (ptsname_r(mMaster, name, sizeof name) != 0) {
            throw std::runtime_error("ptsname_r failed");
        }
        mSlavePath = name;
    }
    ~PseudoTerminal() { closeMaster(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& slavePath() const { return mSlavePath; }
    int master() const { return mMaster; }
    void closeMaster()
    {
        if (mMaster >= 0) {
            close(mMaster);
            mMaster = -1;
        }
    }

    // The line settings as the slave has them (TCGETS2 on the master reads
    // the slave's; stty cannot show BOTHER rates).
    termios2 settings() const
    {
        termios2 tio{};
        if (ioctl(mMaster, TCGETS2, &tio) != 0) {
            throw std::runtime_error("TCGETS2 failed");
        }
        return tio;
    }

    void send(const std::string& bytes) const
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(mMaster, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                throw std::runtime_error("write to the master failed");
            }
            done += static_cast<size_t>(n);
        }
    }

    // Reads what arrives until count bytes came or timeoutMs passed without
    // a byte.
    std::string receive(size_t count, int timeoutMs) const
    {
        std::string bytes;
        while (bytes.size() < count) {
            pollfd item{mMaster, POLLIN, 0};
            if (poll(&item, 1, timeoutMs) <= 0) {
                break;
            }
            char buffer[4096];
            const ssize_t n = read(mMaster, buffer, sizeof buffer < count - bytes.size() ? sizeof buffer
                                                                                            : count - bytes.size());
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<size_t>(n));
        }
        return bytes;
    }

private:
    int mMaster = -1;
    std::string mSlavePath;
};

}  // namespace harvox::testing
