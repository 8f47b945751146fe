#pragma once
// A carrier that connects the simulated pad to the host: it unwraps the
// host's messages for the pad core and wraps the answers and input reports.
#include <vector>

#include "padsim/bytes.h"

namespace harvox::padsim {

class PadLink {
public:
    virtual ~PadLink() = default;
    // Sends input reports to the host; the reports of one call leave in one
    // write. Nothing happens while no host is connected.
    virtual void sendReports(const std::vector<Bytes>& reports) = 0;
    // Ends the link's threads and closes everything it opened.
    virtual void stop() = 0;
};

}  // namespace harvox::padsim
