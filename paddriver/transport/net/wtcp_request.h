#pragma once
// The network link's forms: every message travels as a USB HID class request
// (the 8-byte setup packet of GET_REPORT or SET_REPORT, then the data), and
// a delivery from the pad holds confirmations (06 or 15 and 3 bytes), pen
// reports and answers to GETs back to back, in any order: TCP joins what the
// pad wrote apart.
#include <cstdint>
#include <functional>
#include <vector>

class WProtocolListener;

namespace WTcpRequest {

// The request that carries the message. A GET (first byte 0x80) without
// IsGetFeature in flags gets the flag added.
std::vector<uint8_t> encapsulate(const uint8_t* data, int length, int& flags);

// Whether the id is a pen report, which may share a delivery with others and
// never answers a request.
bool isInputReport(uint8_t id);

// Walks one delivery: confirmations and answers call answered (true for a
// NAK), reports and answers go to the listener, each on its own (an answer
// ends where the pen reports or confirmations after it begin). Returns the count of bytes at the end
// that begin a pen report the listener could not take yet (TCP may cut a
// report between two deliveries): the caller puts them before the next.
unsigned received(const uint8_t* data, unsigned length, WProtocolListener& listener,
              const std::function<void(bool nak)>& answered);

}  // namespace WTcpRequest
