/*
 * Finds the session a page's request belongs to and passes the request to that session's worker
 * over a pipe. selectSession settles mSession by trying the nonce cache, then the owner of the
 * page's socket, then a window probe of the workers, and says whether to relay. forward comes
 * after it, opening the pipe when there is none and keeping it while answers end cleanly. What was
 * learned about the socket and its owner is kept for later requests. stop and replaceWorker share
 * a lock, so a stop also reaches a pipe stored after it.
 */
#include "connector/hosting/session_forwarder.h"

#include "connector/common/api_error.h"
#include "connector/common/api_paths.h"
#include "connector/session/nonce_cache.h"
#include "connector/hosting/relay.h"
#include "connector/hosting/window_probe.h"
#include "connector/hosting/worker_connection.h"
#include "foundation/net/blocking_work.h"
#include "platform/sessions/ica_session.h"
#include "platform/sessions/process_session.h"

using de::quorvel::nubex::BlockingWork;
using de::quorvel::nubex::HTTPRequestHeader;

namespace {

// Static, so forwarders built without a lookup of their own can hold a plain pointer to it.
SessionLookup gSystemLookup;

// The kept answer, asking first when nothing was asked yet.
template <typename T, typename Ask>
bool askOnce(KeptAnswer<T>& kept, Ask ask, T* value, std::string* errorText)
{
    // A failure is kept like a success: if the first ask fails, the next call returns false with
    // the same error text and does not ask again.
    if (!kept.asked) {
        kept.asked = true;
        kept.found = ask(&kept.value, &kept.errorText);
    }
    *value = kept.value;
    *errorText = kept.errorText;
    return kept.found;
}

}  // namespace

bool SessionLookup::findPageSocket(unsigned localPort, unsigned peerPort, harvox::platform::LoopbackSocket* socket,
                                   std::string* errorText)
{
    // The page's end: local port peerPort, remote port localPort (requests
    // are served only between two ends at 127.0.0.1).
    return harvox::platform::findLoopbackSocket(harvox::platform::localhostEnd(peerPort),
                                                harvox::platform::localhostEnd(localPort), socket, errorText);
}

bool SessionLookup::findOwnerSession(const harvox::platform::LoopbackSocket& socket, uint32_t* session,
                                     std::string* errorText)
{
    return harvox::platform::findSocketSession(socket, session, errorText);
}

std::vector<uint32_t> SessionLookup::listWorkers()
{
    return listSessionWorkers();
}

unsigned SessionLookup::countWindows(Logger* logger, uint32_t session, const HTTPRequestHeader& probe,
                                     const std::string& body)
{
    return getWindowCount(logger, session, probe, body);
}

bool SessionLookup::isIcaSession(uint32_t session, bool* ica, std::string* errorText)
{
    return harvox::platform::queryIcaSession(session, ica, errorText);
}

// A negative forward means no fixed target session; zero or more is the session that requests from
// non-ICA sessions are relayed to. A lookup passed in is not owned and must outlive the forwarder.
SessionForwarder::SessionForwarder(Logger* logger, int forward, SessionLookup* lookup)
    : mLogger(logger), mForward(forward), mLookup(lookup != nullptr ? lookup : &gSystemLookup)
{
}

SessionForwarder::~SessionForwarder() = default;

// Succeeds only when exactly one session has matching windows; on an error mSession is left as it
// was.
int SessionForwarder::probeWorkers(const std::string& nonce, std::optional<uint32_t> pageUser, int cacheTimeout,
                                   std::string* errorText)
{
    if (nonce.empty()) {
        *errorText = "need window nonce";
        return api_error::kNoWindowNonce;
    }
    const std::vector<uint32_t> workers = mLookup->listWorkers();
    if (workers.empty()) {
        *errorText = "no per-session workers running";
        return api_error::kNoWorker;
    }
    HTTPRequestHeader probe;
    std::string body;
    // A nonce that is not UTF-8 cannot be in a window title.
    const bool probing = makeWindowProbe(nonce, &probe, &body);
    uint32_t match = 0;
    unsigned matches = 0;
    // The loop goes on after a match, since a second one makes the answer ambiguous. Sessions are
    // counted, not windows: with workers 2 and 5, three windows in 5 and none in 2 select 5, while
    // one window in each is an error.
    for (uint32_t session : workers) {
        if (probing && mLookup->countWindows(mLogger, session, probe, body) > 0) {
            match = session;
            ++matches;
        }
    }
    if (matches > 1) {
        *errorText = "more than one session with a matching window found";
        return api_error::kNoWorker;
    }
    if (matches == 0) {
        *errorText = "no matching windows found";
        return api_error::kNoMatchingWindow;
    }
    mSession = match;
    if (pageUser)
        cacheNonceSession(nonce, match, *pageUser, cacheTimeout);
    return 0;
}

int SessionForwarder::selectSession(const HTTPRequestHeader& request, unsigned localPort, unsigned peerPort,
                                    int cacheTimeout, bool ignoreOwner, bool* relay, std::string* errorText)
{
    *relay = false;
    errorText->clear();
    // Zero stands for "not chosen yet"; a session once chosen is used again without another
    // search.
    if (mSession == 0) {
        const int field = request.getFields().findField("X-Window-Nonce");
        const std::string nonce = field >= 0 ? request.getFields().getFieldvalue(field) : std::string();
        // The cache answers only within one user: a page's nonce that
        // another local user entered first leads nowhere. Without a known
        // user the cache is neither read nor written.
        std::optional<uint32_t> pageUser;
        uint32_t user = 0;
        std::string userError;
        // A failure here only rules out the cache. Its text is not lost: the owner lookup below
        // meets the same kept answer and logs it.
        if (!nonce.empty() && askPageUser(localPort, peerPort, &user, &userError))
            pageUser = user;
        if (pageUser)
            mSession = findNonceSession(nonce, *pageUser, cacheTimeout);
        if (mSession == 0 && !ignoreOwner) {
            uint32_t session = 0;
            std::string ownerError;
            // Failing to find the owner is not final, so it is logged rather than returned and the
            // window probe gets its turn. An owner session of 0 leads to the probe too.
            if (askOwnerSession(localPort, peerPort, &session, &ownerError)) {
                mSession = session;
                if (pageUser)
                    cacheNonceSession(nonce, session, *pageUser, cacheTimeout);
            } else {
                mLogger->log(ownerError.c_str());
            }
        }
        if (mSession == 0) {
            const int rc = probeWorkers(nonce, pageUser, cacheTimeout, errorText);
            if (rc != 0)
                return rc;
        }
    }
    bool ica = false;
    if (!askIcaSession(&ica, errorText))
        return api_error::kUnknownProtocol;
    // The order matters: an ICA session is relayed to its own worker even when a fixed target is
    // set. With forward 3, a page in non-ICA session 2 goes to 3, but one in ICA session 2 stays
    // with 2. Without a target, only the plugin path is relayed.
    if (ica) {
        *relay = true;
    } else if (mForward >= 0) {
        mSession = static_cast<uint32_t>(mForward);
        *relay = true;
    } else {
        *relay = request.getURI() == api_path::kPlugin;
    }
    return 0;
}

bool SessionForwarder::askIcaSession(bool* ica, std::string* errorText)
{
    // A session's protocol stays what it is while the session lasts: asked
    // again only for another session (or after a failure).
    if (!mIcaKnown || mIcaSession != mSession) {
        if (!mLookup->isIcaSession(mSession, &mIca, errorText))
            return false;
        mIcaKnown = true;
        mIcaSession = mSession;
    }
    *ica = mIca;
    return true;
}

// Fills the kept answer in advance, so findPageSocket is not called. It must come before the first
// selectSession or pageUser to have its full effect, as an owner already looked up is not asked
// for again.
void SessionForwarder::knowPageSocket(const harvox::platform::LoopbackSocket& socket)
{
    mPageSocket.asked = true;
    mPageSocket.found = true;
    mPageSocket.value = socket;
}

// The ports count only in the call that really asks; later calls get that first answer whatever
// ports they pass, so one forwarder fits one page connection.
bool SessionForwarder::askPageUser(unsigned localPort, unsigned peerPort, uint32_t* user, std::string* errorText)
{
    harvox::platform::LoopbackSocket socket;
    const bool found = askOnce(
        mPageSocket,
        [&](harvox::platform::LoopbackSocket* value, std::string* error) {
            return mLookup->findPageSocket(localPort, peerPort, value, error);
        },
        &socket, errorText);
    *user = socket.user;
    return found;
}

bool SessionForwarder::pageUser(unsigned localPort, unsigned peerPort, uint32_t* user)
{
    std::string errorText;
    return askPageUser(localPort, peerPort, user, &errorText);
}

bool SessionForwarder::askOwnerSession(unsigned localPort, unsigned peerPort, uint32_t* session,
                                    std::string* errorText)
{
    return askOnce(
        mOwnerSession,
        [&](uint32_t* value, std::string* error) {
            uint32_t user = 0;
            // askPageUser runs first for its side effect: it fills mPageSocket, which
            // findOwnerSession then reads. The user number itself is not needed.
            return askPageUser(localPort, peerPort, &user, error) &&
                   mLookup->findOwnerSession(mPageSocket.value, value, error);
        },
        session, errorText);
}

void SessionForwarder::replaceWorker(std::unique_ptr<WindowsHandleConnection> worker)
{
    // A stop may have come while the pipe was being connected, when there was no worker to stop;
    // the new one is then stopped before its first use. The old worker is deleted under the lock,
    // so stop cannot touch it midway.
    std::lock_guard<std::mutex> hold(mStopLock);
    if (worker && mStopped)
        worker->stop();
    mWorker = std::move(worker);
}

bool SessionForwarder::forward(ApiHttpServer& server, const HTTPRequestHeader& request,
                               const std::vector<unsigned char>& body)
{
    if (!mWorker) {
        std::unique_ptr<WindowsHandleConnection> worker;
        std::string errorText;
        // Connecting and relaying both run without mStopLock; otherwise stop would wait for a slow
        // worker instead of interrupting it.
        if (!connectWorkerPipe(mLogger, mSession, &worker, &errorText))
            return server.sendErrorResponse(api_error::kNoWorker, errorText);
        replaceWorker(std::move(worker));
    }
    bool keep = false;
    {
        // The worker answers as slowly as its capture goes.
        const BlockingWork relaying;
        keep = relayRequest(server, *mWorker, request, body);
    }
    // A pipe that did not end its answer cleanly, or whose sending side the
    // relay ended, is not used again.
    if (!keep || mWorker->sendingEnded())
        replaceWorker(nullptr);
    // The pipe may be gone although this is true: when only its sending side was ended, the next
    // request connects a new one.
    return keep;
}

void SessionForwarder::stop()
{
    std::lock_guard<std::mutex> hold(mStopLock);
    // Stays set for good, so a pipe stored later is stopped as well.
    mStopped = true;
    if (mWorker)
        mWorker->stop();
}
