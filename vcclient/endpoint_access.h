#pragma once
// The client end's handshake, as one state: whether the server end has
// access to the local pad. The endpoint changes it only through
// nextAccess, under its lock, on the delivery thread (and at its end);
// anything the table lacks is refused (the state stays, the endpoint traces
// it). Framing is no part of it: the endpoint's packet stream records it.
//
// States (EndpointAccess):
//   idle     no pad object: before START_ACCESS, after STOP_ACCESS
//   started  START_ACCESS taken: a pad object searches for, opens and reads
//            the pad (and reconnects on its own)
//   ended    the endpoint ends: no pad object ever again
//
//   from            to        step
//   idle, started   started   accessAsked (START_ACCESS; started already:
//                             answered "started" and nothing else)
//   started         idle      accessFailed (the pad object could not be
//                             made or started: answered "not started")
//   idle, started   idle      accessStopped (STOP_ACCESS)
//   any             ended     ended (the endpoint's end, once or again)
// Refused: START_ACCESS or STOP_ACCESS after the end (answered "not
// started", and "stopped" as always), accessFailed while idle or ended.
#include <cstdint>
#include <optional>

namespace zerr {

enum class EndpointAccess : uint8_t { idle, started, ended };

enum class EndpointStep : uint8_t { accessAsked, accessFailed, accessStopped, ended };

// The state after the step, or none when the table has no such change.
std::optional<EndpointAccess> nextAccess(EndpointAccess from, EndpointStep step);

// The names of the table, for the trace.
const char* accessName(EndpointAccess state);
const char* accessStepName(EndpointStep step);

}  // namespace zerr
