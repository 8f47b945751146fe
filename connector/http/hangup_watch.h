#pragma once
// Watches a connection for its peer's hang-up while the serving thread waits
// on something else (a capture for its pen, a relay for its worker): on a
// hang-up the callback runs once, on the watch's own thread. A connection
// without a pollable descriptor is not watched.
#include <functional>

#include "connector/common/stoppable_thread.h"
#include "foundation/net/connection.h"

// Whether the connection's peer has hung up already, as a watch would see
// it, without waiting or reading: a request of its that waits is dropped
// unread and unrun, for nobody would take its answer.
bool hasHungUp(const de::quorvel::nubex::Connection& connection);

class HangupWatch : public StoppableThread {
public:
    HangupWatch(const de::quorvel::nubex::Connection& connection, std::function<void()> onHangup);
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
};
