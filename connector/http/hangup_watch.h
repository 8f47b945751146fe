#pragma once
// Watches a connection for its peer's hang-up while the serving thread waits
// on something else (a capture for its pen, a relay for its worker): on a
// hang-up the callback runs once, on the watch's own thread. A connection
// without a pollable descriptor is not watched.
#include <functional>

#include "connector/common/stoppable_thread.h"
#include "foundation/net/connection.h"

// Whether the connection's peer is gone already (it reset the connection,
// or closed a pipe's both ways), without waiting or reading: a request of
// its that waits is dropped unread and unrun, for nobody would take its
// answer. A peer that only ended its sending side is not gone: it may be
// reading still, and its requests are answered (a client that closed its
// socket altogether is told apart only by the reset that the answer gets,
// after which its further requests are dropped).
bool hasHungUp(const de::quorvel::nubex::Connection& connection);

class HangupWatch : public StoppableThread {
public:
    // A peer that only ends its sending side counts as hung up.
    HangupWatch(const de::quorvel::nubex::Connection& connection, std::function<void()> onHangup);
    // A peer that only ends its sending side runs onSendingEnded, once, and
    // is watched on for its hang-up (a reset, or a pipe closed both ways),
    // which runs onHangup.
    HangupWatch(const de::quorvel::nubex::Connection& connection, std::function<void()> onHangup,
                std::function<void()> onSendingEnded);
    // Stops and joins the thread.
    ~HangupWatch() override;

    HangupWatch(const HangupWatch&) = delete;
    HangupWatch& operator=(const HangupWatch&) = delete;

    // Starts watching; false when the thread cannot start (nothing is
    // watched then).
    bool watch();

    void run() override;
    void stop() override;

private:
    int mDescriptor;
    int mStopEvent;
    bool mStarted = false;
    std::function<void()> mOnHangup;
    std::function<void()> mOnSendingEnded;
};
