#pragma once
// The server end's handshake on one channel, as one state. start() makes the
// steps of its procedure and the read thread those of the client's answers;
// every change goes through nextHandshake, which knows the table below and
// refuses anything else (the state stays, the caller logs it).
//
// States (Handshake):
//   closed       nothing open (start() not called, or it gave up before
//                the channel was read)
//   reading      the channel is open and its read thread runs; nothing sent
//   greeted      NOP sent and the client's lock held (on a byte stream the
//                lock is taken first)
//   framing      FRAMING asked (a byte stream only), its answer awaited
//   agreed       FRAMING settled: answered "on", or not within its bound
//                (whether frames are on the packet stream records)
//   accessAsked  START_ACCESS sent, its answer awaited; from here on a
//                STOP_ACCESS is owed when the carrier ends
//   unsent       START_ACCESS could not be sent: never ready, nothing owed
//   accessDone   START_ACCESS answered "started", or not answered within
//                its bound (the start goes on either way)
//   refused      START_ACCESS answered "not started": never ready
//   ready        STATUS asked: the transport is connected
//   lost         the read ended before START_ACCESS was sent
//   lostOwing    the read ended after it (STOP_ACCESS still owed)
//
//   from                    to           step
//   closed                  reading      opened
//   reading                 greeted      greeted
//   greeted, framing        framing      framingAsked (asked again now and then)
//   framing                 agreed       framingOn, framingUnanswered
//   agreed, and the asked   (the same)   framingOn (a late answer: the client
//                                        frames from its answer on)
//   greeted, agreed         accessAsked  accessAsked
//   accessAsked             unsent       accessUnsent
//   accessAsked             accessDone   accessOn, accessUnanswered
//   accessAsked             refused      accessOff
//   accessDone              ready        statusAsked
//   the asked               lostOwing    readEnded
//   any other but lost      lost         readEnded
// (the asked: accessAsked, accessDone, refused and ready, the states that
// owe a STOP_ACCESS.)
// The lost states take no step: a step of start() after the read ended, an
// answer to a question not asked (or answered already) are refused.
#include <cstdint>
#include <optional>

enum class Handshake : uint8_t {
    closed,
    reading,
    greeted,
    framing,
    agreed,
    accessAsked,
    unsent,
    accessDone,
    refused,
    ready,
    lost,
    lostOwing,
};

enum class HandshakeStep : uint8_t {
    opened,
    greeted,
    framingAsked,
    framingOn,
    framingUnanswered,
    accessAsked,
    accessUnsent,
    accessOn,
    accessOff,
    accessUnanswered,
    statusAsked,
    readEnded,
};

// The state after the step, or none when the table has no such change.
std::optional<Handshake> nextHandshake(Handshake from, HandshakeStep step);

// Whether a STOP_ACCESS is owed to the client in this state.
bool owesStopAccess(Handshake state);

// The names of the table, for the log.
const char* handshakeName(Handshake state);
const char* handshakeStepName(HandshakeStep step);
