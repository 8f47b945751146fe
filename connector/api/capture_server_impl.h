#pragma once
// The shared state of the capture server and the request handlers that work
// on it.
//
// Lock order, outermost first; a lock may be taken without those before it,
// never one before it while it is held:
//   1. sessionLock: held by a request for its whole run (a capture through
//      all its rounds); a start or stop takes it ahead of every request that
//      waits for it (see holdSessionEndingCaptures);
//   2. captureEndLock: endCapture's wait tests the capture in progress
//      under it, and a capture announces its end under it while it still
//      holds the session lock;
//   3. listenerLock: the capture in progress; "cancel" holds it alone;
//   4. deviceLock: the open device against its deletion; stop() of the
//      listener stops the device under it;
//   5. the locks of the open device and of the capture's listener, in the
//      order their headers give (a device hands a sample over under its
//      delivery lock; the listener wakes the device under its own locks);
//   6. stateLock: the snapshot of the session flags that requests read
//      without waiting for the session lock; nothing is taken under it.
// capture_lock_order_test.cpp takes 1 to 4 and 6 in every pair of this
// order and runs the paths that take them, under ThreadSanitizer too.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "connector/devices/capture_device.h"
#include "connector/api/capture_server.h"
#include "connector/common/json_helpers.h"
#include "connector/dialogs/peo/pad_entry_options.h"
#include "connector/config/server_config.h"
#include "connector/session/agreement_turns.h"
#include "connector/session/session_key.h"
#include "foundation/base/mutex.h"
#include "foundation/base/non_copyable.h"
#include "foundation/base/priority_mutex.h"
#include "platform/services/repeat_limit.h"

class ActionTurn;
class ApiHttpServer;
class Listener;

// Whose a session or a request is (sessionUser in request_user.h): where
// users are told apart, the user, when he was found.
struct SessionUser {
    bool toldApart = false;
    std::optional<uint32_t> user;
    bool operator==(const SessionUser& other) const { return toldApart == other.toldApart && user == other.user; }
};

// The session flags and keys as one copy.
struct SessionState {
    bool active = false;
    // Which session: a new number at each start (0 while none is active),
    // so that a request admitted in one session never acts in the next.
    uint64_t number = 0;
    // Who started it: its actions and its stop are served for him alone.
    SessionUser owner;
    bool encrypted = false;
    bool dummyEncryption = false;
    std::string encoding;
    SessionKey requestKey;
    SessionKey responseKey;
};

// Everything a handler needs about the request it serves.
struct RequestContext {
    de::quorvel::nubex::Connection* connection;
    ApiHttpServer* server;
    const std::string* path;
    unsigned localPort;
    unsigned peerPort;
    Forwarder* forwarder;  // the routing part of a TCP connection, else null
    // The session the request was admitted in (SessionState::number), for
    // the actions of a session.
    uint64_t session = 0;
};

struct CaptureServer::Impl {
    Impl(Logger* logger, CaptureDevices* devices, bool verbose);
    ~Impl();

    // A copy of the session flags and keys, taken without the session lock.
    SessionState getSessionState();
    // Changes the flags; the caller holds the session lock.
    void setSessionState(SessionState state);
    // The caller holds the session lock: ends the session before (as
    // clearSession) and begins one with the flags and keys of state, under a
    // number of its own. The flags of the new one replace the old ones in
    // one step: a request that looks meanwhile sees either session, as one
    // that looks a moment before or after.
    void beginSession(SessionState state);

    // The session lock that the request's action holds already, taken at
    // the ordinary entrance for it before the action runs (kRoutes) and
    // left after it. A request that waited for the lock while a start or
    // stop ended that session must not act in the next one (it may be
    // another user's), nor run for a client that hung up as it waited:
    // ended() tells, and the action answers with
    // sessionEnded(server, request).
    class SessionTurn : private de::quorvel::nubex::NonCopyable {
    public:
        SessionTurn(Impl& server, const RequestContext& request);
        bool ended() const { return mEnded; }

    private:
        bool mEnded;
    };

    // Holds the session lock from holdSessionEndingCaptures until it ends.
    class SessionHold : private de::quorvel::nubex::NonCopyable {
    public:
        explicit SessionHold(de::quorvel::nubex::PriorityMutex& lock) : mLock(lock) {}
        ~SessionHold() { mLock.unlock(); }

    private:
        de::quorvel::nubex::PriorityMutex& mLock;
    };
    // Takes the session lock ahead of every ordinary request that waits for
    // it, however many wait, ending with "stopped" the capture that holds it
    // meanwhile. A capture that begins under the lock while this waits (its
    // request took the lock before) ends as soon as it registers. The
    // requests that waited go on afterwards, in their order.
    SessionHold holdSessionEndingCaptures();
    // For one queued at the entrance ahead: ends with "stopped" the capture
    // that holds the session lock, or one that begins under it meanwhile.
    void endCaptureForAhead();
    // Drops the session, its device and its dialog; the caller holds the
    // session lock.
    void clearSession();
    // Ends a running capture with "stopped" and the session.
    void stopSession();
    // Ends a running capture with "stopped" and waits, at most timeoutMs,
    // until its answer has been written (captureOver); false when it has
    // not.
    bool endCapture(int timeoutMs);
    // The caller holds the listener lock: ends the capture in progress with
    // the event, also one whose listener is not registered yet (it ends as
    // soon as it registers). Nothing when no capture is in progress.
    void stopCaptureInProgress(const std::string& event, bool sendSignature);
    // A capture request that holds the session lock begins (its dialog is
    // prepared before its listener registers; a start or stop that waits for
    // the lock already ends it when it registers), registers its listener,
    // and is over once its answer has been written (the end of its stream,
    // or its error answer), registered or not. begin and over take the
    // listener lock, register expects it held.
    void beginCapture();
    void registerCapture(Listener& capture);
    void captureOver();
    // Tells the waiters of endCapture that the capture in progress changed.
    void announceCaptureEnd();
    // Deletes the open device under the device lock; the caller holds the
    // session lock.
    void deleteDevice();

    // The requests of a connection, in order, over one buffered reader.
    std::unique_ptr<de::quorvel::nubex::RequestHandler> openConnection(de::quorvel::nubex::Connection& connection,
                                                                       Forwarder* forwarder);
    void serveConnection(de::quorvel::nubex::Connection& connection, Forwarder* forwarder);
    bool serveOneRequest(de::quorvel::nubex::Connection& connection, Forwarder* forwarder);
    // One request read through the connection's reader, each step told to
    // the report: true when the connection may serve the next. An action
    // that must wait for the session lock waits in turn (ActionTurn).
    bool handleRequest(ApiHttpServer& api, Forwarder* forwarder, de::quorvel::nubex::RequestReport& report,
                       ActionTurn& turn);
    // The turn has come to the request that waited: its action goes on
    // and is answered (or waits again, for the lock after its agreement),
    // as handleRequest's.
    bool finishWaitingRequest(ApiHttpServer& api, de::quorvel::nubex::RequestReport& report, ActionTurn& turn);

    Logger* logger;
    CaptureDevices* devices;
    bool verbose;
    bool sessionWorker = false;
    // The requests refused for their user (session_owner.h), logged at most
    // once a second each, with their count.
    harvox::platform::RepeatLimit refusals;

    de::quorvel::nubex::Mutex listenerLock;
    Listener* listener = nullptr;
    // Under the listener lock: a capture request is being prepared, and the
    // stop that came for it meanwhile.
    bool captureStarting = false;
    // Under the listener lock: a capture request holds the session lock and
    // its answer has not been written yet (beginCapture to captureOver).
    bool captureAnswerDue = false;
    struct PendingStop {
        bool set = false;
        std::string event;
        bool sendSignature = false;
    } pendingStop;
    // Told when a listener unregisters and when a capture is over: its
    // answer has been written. Second in the lock order: see the top of
    // this file.
    std::mutex captureEndLock;
    std::condition_variable captureEnded;
    // Ordinary requests take it at the ordinary entrance, in their order;
    // starts, stops and holdSessionEndingCaptures ahead of them. A request
    // waits for it with no thread where its connection allows (ActionTurn).
    de::quorvel::nubex::PriorityMutex sessionLock;
    de::quorvel::nubex::Mutex deviceLock;
    CaptureDevice* device = nullptr;
    // The session's dialog document; null until a "PadEntryOptions"
    // succeeded. Replaced by the next one, dropped when the session ends.
    std::unique_ptr<peo::PadEntryOptions> padEntryOptions;

    ServerConfig config;
    // The common field lines of the configuration's answers
    // (commonFieldLines), made again whenever it changes.
    std::string answerFieldLines;
    // The key agreements of session starts, a few at once per user.
    AgreementTurns agreementTurns;

private:
    de::quorvel::nubex::Mutex stateLock;
    SessionState state;
    uint64_t sessionsBegun = 0;  // under the session lock
};

// The answer to an action whose session is not active (it ended while the
// action waited): error 2, or the refusal of session_owner.h when another
// user's session began meanwhile.
JsonValue* sessionEnded(CaptureServer::Impl& server, const RequestContext& request);

// Action handlers: each returns the JSON answer (an error object on failure)
// that the caller owns, or null when it wrote its own streamed answer.
using ActionHandler = JsonValue* (*)(CaptureServer::Impl& server, const RequestContext& request,
                                     const JsonValue& value);

// The part of a request's action that runs holding the session lock, and
// its entrance: ahead (a start or stop, which ends the capture that holds
// the lock meanwhile) or ordinary; and, for a start with a key agreement,
// the part that runs before, in a key-agreement turn of its user, told
// whether the turn came (false: not within kAgreementTurnWait). ActionTurn
// takes the turn and the lock for it.
struct LockedAction {
    std::function<JsonValue*()> run;
    bool ahead = false;
    std::function<void(bool turn)> agree;
    AgreementTurns::User agreementUser;
};

// "/capture/start" and "/capture/stop": an answer at once (a refusal), or
// null and *locked set.
JsonValue* handleStart(CaptureServer::Impl& server, const RequestContext& request,
                       const std::shared_ptr<const JsonValue>& value, LockedAction* locked);
JsonValue* handleStop(CaptureServer::Impl& server, const RequestContext& request, const JsonValue& value,
                      LockedAction* locked);

// Writes the JSON answer (none for "OPTIONS") to the request read last. An
// answer to "/capture" that cannot be encrypted goes out as error 7. The
// answer to the connection's last request says "Connection: close"; false
// then, else true.
bool sendAnswer(CaptureServer::Impl& server, ApiHttpServer& api, const JsonValue* answer);

// What serves an action: its handler, and whether it runs holding the
// session lock (taken for it at the ordinary entrance: LockedAction).
struct ActionRoute {
    ActionHandler handler;
    bool underSessionLock;
};
// The route by path and action name; null for an invalid action.
const ActionRoute* findAction(const std::string& path, const std::string& action);
