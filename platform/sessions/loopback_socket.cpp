#include "platform/sessions/loopback_socket.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace harvox::platform {

namespace {

struct DiagRequest {
    nlmsghdr head;
    inet_diag_req_v2 body;
};

enum class Answer {
    record,   // the first socket record of the answer
    done,     // the end of a dump
    noEntry,  // no such socket, or no diagnostics for the family
    failed,   // *errorText says why
};

const char kUnavailable[] = "socket diagnostics for TCP unavailable";

// The states of a connection whose socket its process may still hold: open
// both ways, or ended by one side or both with the last of it not done.
// (TIME_WAIT, what is left of it after that, belongs to no process.)
constexpr uint32_t kHeldStates = 1u << TCP_ESTABLISHED | 1u << TCP_FIN_WAIT1 | 1u << TCP_FIN_WAIT2 |
                                 1u << TCP_CLOSE_WAIT | 1u << TCP_CLOSING | 1u << TCP_LAST_ACK;

bool mayBeHeld(uint8_t state)
{
    return state < 32 && (kHeldStates & 1u << state) != 0;
}

std::string failure(const char* call, int error)
{
    return std::string(call) + " failed, error " + std::to_string(error);
}

DiagRequest tcpRequest(uint32_t sequence, uint16_t flags)
{
    DiagRequest request{};
    request.head.nlmsg_len = sizeof request;
    request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.head.nlmsg_flags = flags;
    request.head.nlmsg_seq = sequence;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    return request;
}

// The one socket with both ends given, whatever its cookie.
DiagRequest lookupRequest(const LoopbackEnd& local, const LoopbackEnd& remote)
{
    DiagRequest request = tcpRequest(1, NLM_F_REQUEST);
    request.body.idiag_states = kHeldStates;
    request.body.id.idiag_sport = htons(static_cast<uint16_t>(local.port));
    request.body.id.idiag_dport = htons(static_cast<uint16_t>(remote.port));
    std::memcpy(&request.body.id.idiag_src[0], local.address, sizeof local.address);
    std::memcpy(&request.body.id.idiag_dst[0], remote.address, sizeof remote.address);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

// Sends the request and reads its answer, which the kernel has queued by the
// time the send returns.
Answer exchange(int channel, const DiagRequest& request, inet_diag_msg* record, std::string* errorText)
{
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(channel, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        *errorText = failure("sendto(NETLINK_SOCK_DIAG)", errno);
        return Answer::failed;
    }
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        int got = static_cast<int>(recv(channel, buffer, sizeof buffer, MSG_DONTWAIT));
        if (got < 0) {
            *errorText = failure("recv(NETLINK_SOCK_DIAG)", errno);
            return Answer::failed;
        }
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, got);
             message = NLMSG_NEXT(message, got)) {
            if (message->nlmsg_seq != request.head.nlmsg_seq)
                continue;
            if (message->nlmsg_type == NLMSG_DONE)
                return Answer::done;
            if (message->nlmsg_type == NLMSG_ERROR &&
                message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
                if (error == ENOENT)
                    return Answer::noEntry;
                *errorText = failure("sock_diag", error);
                return Answer::failed;
            }
            if (message->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                message->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                std::memcpy(record, NLMSG_DATA(message), sizeof *record);
                return Answer::record;
            }
        }
    }
}

}  // namespace

bool findLoopbackSocket(const LoopbackEnd& local, const LoopbackEnd& remote, LoopbackSocket* socket,
                        std::string* errorText)
{
    errorText->clear();
    const int channel = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (channel < 0) {
        // (An emulator of another architecture, qemu-user, has no such
        // netlink family.)
        *errorText = std::string(kUnavailable) + ": " + failure("socket(NETLINK_SOCK_DIAG)", errno);
        return false;
    }
    inet_diag_msg record{};
    Answer answer = exchange(channel, lookupRequest(local, remote), &record, errorText);
    if (answer == Answer::noEntry) {
        // The kernel says "no such entry" for a socket it does not know and
        // for a family it has no diagnostics for alike: a dump of no state,
        // which ends at once where there are diagnostics, tells which.
        inet_diag_msg none{};
        const Answer dump = exchange(channel, tcpRequest(2, NLM_F_REQUEST | NLM_F_DUMP), &none, errorText);
        if (dump == Answer::noEntry)
            *errorText = kUnavailable;
        if (dump == Answer::noEntry || dump == Answer::failed)
            answer = Answer::failed;
    }
    close(channel);
    if (answer == Answer::failed)
        return false;
    // A socket that no process holds any more shows the inode 0.
    if (answer != Answer::record || !mayBeHeld(record.idiag_state) || record.idiag_inode == 0) {
        *errorText = "connection not found";
        return false;
    }
    socket->user = record.idiag_uid;
    socket->inode = record.idiag_inode;
    socket->seenAt = steadyNanoseconds();
    return true;
}

uint64_t steadyNanoseconds()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) | 1;
}

}  // namespace harvox::platform
