#pragma once
// The network link's requests: USB HID class requests as a control transfer
// carries them. GET_REPORT "A1 01 id 03 00 00 12 00" asks for report id (the
// key chunk request is "A1 01 40 04" and 65 more bytes); SET_REPORT
// "21 09 id 03 00 00 len-lo len-hi" is followed by the report.
#include <cstddef>

#include "padsim/bytes.h"

namespace harvox::padsim {

class TcpRequestReader {
public:
    void feed(const uint8_t* data, size_t length) { mBuffer.insert(mBuffer.end(), data, data + length); }

    enum Outcome { Message, Incomplete, Malformed };
    // Takes the next request off the buffer as the message the device object
    // sent ([0x80, id, ...] or [id, payload...]). Malformed drops everything
    // buffered so far.
    Outcome next(Bytes& message);

private:
    Bytes mBuffer;
};

}  // namespace harvox::padsim
