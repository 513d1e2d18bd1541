/*
 * One thread serves the command socket with a single poll over the listening socket, the wake
 * descriptor and every client. Each round serves readable clients in arrival order, removes
 * finished ones, closes those past their deadline, and only then accepts one newcomer. Start and
 * Stop share the stop flag and wake descriptor with that thread.
 */
#include "service/CommandChannel.h"

#include "service/WirelessCtrl.h"
#include "shell/Trace.h"
#include "wireless/ServiceProtocol.h"
#include "wireless/ServiceRecords.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include <poll.h>
#include <sys/socket.h>

namespace {
// A reply has one second to be written before the connection counts as over.
constexpr int64_t kReplyWriteMs = 1000;
// How often the thread looks at its stop flag when it has no wake descriptor.
constexpr int kStopStepMs = 100;
} // namespace

using namespace svc;

CCommandChannel::CCommandChannel(CWirelessCtrl& controller, CPeerPolicy& policy, int64_t requestLimitMs)
    : m_controller(controller), m_policy(policy), m_requestLimit(requestLimitMs)
{
}

CCommandChannel::~CCommandChannel()
{
    Stop();
}

bool CCommandChannel::Listen(QString* problem)
{
    m_listen = ListenOn(kCommandSocketName, problem);
    return m_listen.IsValid();
}

void CCommandChannel::Start()
{
    m_stop = false;
    // A wake left over from an earlier Stop is cleared, or the new thread would end on its first
    // poll.
    m_wake.Clear();
    m_thread = std::thread([this] { Run(); });
}

void CCommandChannel::Stop()
{
    // The flag is set before the wake so the thread, once woken, sees it and returns.
    m_stop = true;
    m_wake.Wake();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_clients.clear();
}

void CCommandChannel::Run()
{
    while (!Stopping()) {
        // The listening socket, the wake descriptor, then every client.
        std::vector<pollfd> entries{{m_listen.Get(), POLLIN, 0}, {m_wake.Get(), POLLIN, 0}};
        for (const Client& client : m_clients) {
            entries.push_back({client.fd.Get(), POLLIN, 0});
        }
        int timeoutMs = NextLimitMs();
        // Without a wake descriptor, poll waits at most 100 ms so the stop flag is still looked
        // at.
        if (!m_wake.IsValid() && (timeoutMs < 0 || timeoutMs > kStopStepMs)) {
            timeoutMs = kStopStepMs;
        }
        const int n = ::poll(entries.data(), entries.size(), timeoutMs);
        if (n < 0 && errno != EINTR) {
            return;
        }
        if (Stopping() || (n > 0 && entries[1].revents != 0)) {
            return;
        }
        // Clients first, in the order they came: their bytes (or their close)
        // are served before anyone new is let in.
        const size_t served = m_clients.size();
        std::vector<bool> over(served, false);
        for (size_t i = 0; n > 0 && i < served && !Stopping(); ++i) {
            if (entries[i + 2].revents != 0) {
                over[i] = !Serve(m_clients[i]);
            }
        }
        // Erasing from the back keeps the indices of the clients still to be checked valid.
        for (size_t i = served; i-- > 0;) {
            if (over[i]) {
                m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        CloseLateClients();
        // One connection is accepted per round; any others wait in the backlog for the next poll.
        if (n > 0 && (entries[0].revents & POLLIN) != 0) {
            AcceptOne();
        }
    }
}

void CCommandChannel::AcceptOne()
{
    CSocketFd fd(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.IsValid()) {
        return;
    }
    PeerIdentity peer;
    if (!ReadPeer(fd.Get(), &peer) || !m_policy.Admits(peer)) {
        LTRACE("CommandPipeThread refused a client (uid %u)\n", static_cast<unsigned>(peer.uid));
        return;
    }
    // E.g. with four connections of one uid kept, its fifth is refused even while the total is
    // under kMaxClients.
    if (m_clients.size() >= kMaxClients || ClientsOf(peer.uid) >= kMaxClientsPerUser) {
        LTRACE("CommandPipeThread busy: a client of uid %u closed\n", static_cast<unsigned>(peer.uid));
        return;
    }
    m_clients.push_back({std::move(fd), peer.uid, QByteArray(), Clock::now() + m_requestLimit});
}

bool CCommandChannel::Serve(Client& client)
{
    char chunk[kCommandMaxBytes];
    // Reading at most the room left keeps the buffer within kCommandMaxBytes: with 300 of 512
    // bytes buffered, up to 212 more are read.
    const ssize_t n =
        ::recv(client.fd.Get(), chunk, static_cast<size_t>(kCommandMaxBytes - client.buffer.size()), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return true;
    }
    if (n <= 0) {
        return false; // the client closed its end
    }
    return Answer(client, QByteArray(chunk, n));
}

// Adds bytes to the client's request buffer and answers every complete
// request; false when a reply could not be written.
bool CCommandChannel::Answer(Client& client, const QByteArray& bytes)
{
    const StopCheck stopping = [this] { return Stopping(); };
    client.buffer.append(bytes);
    QString request;
    while (TakeText(&client.buffer, &request)) {
        const QString reply = m_controller.GetCommand(request);
        // An empty reply sends nothing but still restarts the client's limit.
        if (!reply.isEmpty() && WriteAll(client.fd.Get(), EncodeText(reply), kReplyWriteMs, stopping) != IoWait::Ready) {
            return false;
        }
        // The next request has its own limit, counted from this reply.
        client.deadline = Clock::now() + m_requestLimit;
    }
    // Clearing a full buffer also keeps the next recv length above zero, which Serve would
    // otherwise take for a close.
    if (client.buffer.size() >= kCommandMaxBytes) {
        LTRACE("CommandPipeThread dropped %d bytes without a terminator\n", static_cast<int>(client.buffer.size()));
        client.buffer.clear();
    }
    return true;
}

void CCommandChannel::CloseLateClients()
{
    for (size_t i = m_clients.size(); i-- > 0;) {
        Client& client = m_clients[i];
        if (client.deadline > Clock::now()) {
            continue;
        }
        // A request that arrived while the thread answered others is still
        // in time: it is read and answered now.
        if (Serve(client) && client.deadline > Clock::now()) {
            continue;
        }
        LTRACE("CommandPipeThread closed a client (uid %u) without a complete request in time\n",
               static_cast<unsigned>(client.uid));
        m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

int CCommandChannel::NextLimitMs() const
{
    if (m_clients.empty()) {
        return -1;
    }
    Clock::time_point next = m_clients.front().deadline;
    for (const Client& client : m_clients) {
        next = std::min(next, client.deadline);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    // The extra 1 ms keeps poll from waking just before the limit: 1.7 ms left truncates to 1 and
    // becomes 2; a passed limit gives 0, and the wait is capped at 60 s.
    return static_cast<int>(std::clamp<int64_t>(left + 1, 0, 60000));
}

size_t CCommandChannel::ClientsOf(uid_t uid) const
{
    return static_cast<size_t>(
        std::count_if(m_clients.begin(), m_clients.end(), [uid](const Client& client) { return client.uid == uid; }));
}
