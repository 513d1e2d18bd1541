#include "service/CommandChannel.h"

#include "service/WirelessCtrl.h"
#include "shell/Trace.h"
#include "wireless/ServiceProtocol.h"
#include "wireless/ServiceRecords.h"

#include <poll.h>
#include <sys/socket.h>

namespace {
constexpr int64_t kReplyWriteMs = 1000;
constexpr int kStepMs = 100;
} // namespace

using namespace svc;

CCommandChannel::CCommandChannel(CWirelessCtrl& controller, CPeerPolicy& policy)
    : m_controller(controller), m_policy(policy)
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
    m_wake.Clear();
    m_thread = std::thread([this] { Run(); });
}

void CCommandChannel::Stop()
{
    m_stop = true;
    m_wake.Wake();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CCommandChannel::Run()
{
    while (WaitForClient(m_listen.Get(), m_wake, m_stop)) {
        CSocketFd client(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client.IsValid()) {
            continue;
        }
        PeerIdentity peer;
        if (!ReadPeer(client.Get(), &peer) || !m_policy.Admits(peer)) {
            LTRACE("CommandPipeThread refused a client (uid %u)\n", static_cast<unsigned>(peer.uid));
            continue;
        }
        Serve(std::move(client));
    }
}

void CCommandChannel::Serve(CSocketFd client)
{
    QByteArray buffer;
    while (!Stopping()) {
        pollfd entries[2] = {{client.Get(), POLLIN, 0}, {m_listen.Get(), POLLIN, 0}};
        if (::poll(entries, 2, kStepMs) <= 0) {
            continue;
        }
        // The client's bytes (or its close) first: a connection that arrives
        // just after this client left is then the next one to serve.
        if (entries[0].revents != 0) {
            char chunk[kCommandMaxBytes];
            const ssize_t n =
                ::recv(client.Get(), chunk, static_cast<size_t>(kCommandMaxBytes - buffer.size()), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                return; // the client closed its end
            }
            if (n > 0 && !Answer(client.Get(), QByteArray(chunk, n), &buffer)) {
                return;
            }
        }
        if (entries[1].revents & POLLIN) {
            RefuseWaiting();
        }
    }
}

// Adds bytes to the request buffer and answers every complete request;
// false when a reply could not be written.
bool CCommandChannel::Answer(int client, const QByteArray& bytes, QByteArray* buffer)
{
    const StopCheck stopping = [this] { return Stopping(); };
    buffer->append(bytes);
    QString request;
    while (TakeText(buffer, &request)) {
        const QString reply = m_controller.GetCommand(request);
        if (!reply.isEmpty() && WriteAll(client, EncodeText(reply), kReplyWriteMs, stopping) != IoWait::Ready) {
            return false;
        }
    }
    if (buffer->size() >= kCommandMaxBytes) {
        LTRACE("CommandPipeThread dropped %d bytes without a terminator\n", static_cast<int>(buffer->size()));
        buffer->clear();
    }
    return true;
}

void CCommandChannel::RefuseWaiting()
{
    CSocketFd waiting(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
}
