/*
 * Runs one background thread that accepts one connection at a time on the tethering socket, checks
 * the peer the kernel reports against the policy, reads a single request until the client closes
 * its sending side, and passes it to ExecuteCommand, which calls the Wi-Fi helper. Between clients
 * the same thread watches the process that last sent ON and calls RestoreWiFiSetting once that
 * process has ended. Listen has to succeed before Start. Stop sets the flag, wakes the poll and
 * joins the thread, and the destructor calls Stop.
 */
#include "service/TetheringChannel.h"

#include "platform/Clock.h"
#include "service/WifiHelper.h"
#include "shell/Trace.h"
#include "wireless/ServiceProtocol.h"
#include "wireless/ServiceRecords.h"

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace svc;

namespace {
// The poll timeout used whenever the watch or the stop flag has to be checked in steps.
constexpr int64_t kStepMs = 100;
} // namespace

CTetheringChannel::CTetheringChannel(IWifiHelper& helper, CPeerPolicy& policy) : m_helper(helper), m_policy(policy) {}

CTetheringChannel::~CTetheringChannel()
{
    Stop();
}

bool CTetheringChannel::Listen(QString* problem)
{
    m_listen = ListenOn(kTetheringSocketName, problem);
    return m_listen.IsValid();
}

void CTetheringChannel::Start()
{
    // The flag is reset and the wake descriptor drained first, so a previous Stop does not end the
    // new thread at once.
    m_stop = false;
    m_wake.Clear();
    m_thread = std::thread([this] { Run(); });
}

void CTetheringChannel::Stop()
{
    m_stop = true;
    // Makes a poll that is blocked without a timeout return.
    m_wake.Wake();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CTetheringChannel::Run()
{
    while (!Stopping()) {
        if (!WaitForClientOrWatch()) {
            CheckWatch();
            continue;
        }
        // The accepted socket is non-blocking, so every read goes through WaitFd under the request
        // deadline; a failed accept simply starts the next wait.
        CSocketFd client(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        PeerIdentity peer;
        if (!client.IsValid() || !ReadPeer(client.Get(), &peer)) {
            continue;
        }
        if (!m_policy.Admits(peer)) {
            LTRACE("TetheringPipeThread refused a client (uid %u)\n", static_cast<unsigned>(peer.uid));
            continue;
        }
        // Serving blocks the loop, so further clients queue on the listener and the watch is not
        // checked until the reply is done.
        Serve(std::move(client), peer);
    }
    // On the way out the listener is closed, tethering is undone and the watch is dropped.
    m_listen.Reset();
    m_helper.RestoreWiFiSetting();
    CloseWatch();
}

bool CTetheringChannel::WaitForClientOrWatch()
{
    // The watched program's descriptor is waited on until it has ended; then
    // (and without a descriptor) the watch is looked at every step, as is
    // the stop flag when there is no wake descriptor.
    const bool watchInSteps = m_watchPid > 0 && (m_watchEnded || !m_watchFd.IsValid());
    // poll ignores an entry whose descriptor is negative, so -1 leaves the watch out of this wait.
    const int watchFd = m_watchPid > 0 && !watchInSteps ? m_watchFd.Get() : -1;
    pollfd entries[3] = {{m_listen.Get(), POLLIN, 0}, {m_wake.Get(), POLLIN, 0}, {watchFd, POLLIN, 0}};
    const bool inSteps = watchInSteps || !m_wake.IsValid();
    // With no step needed, the wait has no timeout and ends only on a client, a wake or the
    // watched process ending.
    const int n = ::poll(entries, 3, inSteps ? static_cast<int>(kStepMs) : -1);
    // A wake, a watch event or a timeout returns false, and the caller then runs CheckWatch; the
    // wake is not drained, so Stopping() stays visible to the loop.
    return n > 0 && entries[0].revents != 0 && entries[1].revents == 0;
}

void CTetheringChannel::CheckWatch()
{
    if (Stopping() || !WatchedProcessGone()) {
        return;
    }
    // Set so that later waits poll in steps, because the ended process's descriptor stays readable
    // and would make every wait return at once.
    m_watchEnded = true;
    // A failed restore keeps the watch open, so it is tried again after the next 100 ms step.
    if (m_helper.RestoreWiFiSetting() == 0) {
        CloseWatch();
    }
}

void CTetheringChannel::Serve(CSocketFd client, const PeerIdentity& peer)
{
    const StopCheck stopping = [this] { return Stopping(); };
    QByteArray request;
    const int64_t start = plat::NowMs();
    for (;;) {
        // The deadline runs from the first wait, so the whole request must arrive within 1000 ms,
        // however many chunks it takes.
        const int64_t left = kRequestReadMs - (plat::NowMs() - start);
        if (left < 0 || WaitFd(client.Get(), POLLIN, left, stopping) != IoWait::Ready) {
            return; // incomplete in time: no reply
        }
        // One byte larger than the limit, so a single recv can go over the limit and be caught by
        // the size check below.
        char chunk[kTetheringRequestMaxBytes + 1];
        const ssize_t n = ::recv(client.Get(), chunk, sizeof chunk, 0);
        // A zero-length read means the client shut down its sending side, which ends the request.
        if (n == 0) {
            break; // the client has sent its whole record
        }
        if (n < 0) {
            // EAGAIN after reported readiness and EINTR are retried within the same deadline.
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            return;
        }
        request.append(chunk, n);
        if (request.size() > kTetheringRequestMaxBytes) {
            LTRACE("TetheringPipeThread dropped an oversized request\n");
            return;
        }
    }
    // DELETE_PROFILE yields an empty reply, so nothing is written back for it.
    const std::optional<QByteArray> reply = ExecuteCommand(request, peer.pid);
    if (reply && !reply->isEmpty()) {
        WriteAll(client.Get(), *reply, kReplyWriteMs, stopping);
    }
}

std::optional<QByteArray> CTetheringChannel::ExecuteCommand(const QByteArray& request, pid_t peerPid)
{
    // Fewer than 4 bytes cannot hold a command.
    if (request.size() < 4) {
        return std::nullopt;
    }
    const auto command = static_cast<uint32_t>(DecodeInt32(request, 0));
    if (command == TETHERING_COMMAND_ON) {
        // Command, process id (kept on the wire, not trusted), four strings.
        const QStringList strings = request.size() >= 9 ? DecodeTexts(request, 8) : QStringList();
        if (strings.size() < 4) {
            return std::nullopt;
        }
        // Any earlier tethering is undone before the new setting is applied, and the
        // kernel-reported peer becomes the process to watch.
        Watch(peerPid);
        m_helper.RestoreWiFiSetting();
        QString address;
        const int32_t result = m_helper.SetWiFiSetting(strings[0], strings[1], strings[2], strings[3], &address);
        LTRACE("ExecuteCommand Tethering ON[%08X]\n", static_cast<uint32_t>(result));
        address.truncate(kTetheringAddressMaxChars);
        return EncodeInt32(result) + EncodeText(address);
    }
    // Commands other than ON must be exactly 4 bytes long.
    if (request.size() != 4) {
        return std::nullopt;
    }
    if (command == TETHERING_COMMAND_OFF) {
        const int32_t result = m_helper.RestoreWiFiSetting();
        LTRACE("ExecuteCommand Tethering OFF[%08X]\n", static_cast<uint32_t>(result));
        return EncodeInt32(result);
    }
    if (command == TETHERING_COMMAND_DELETE_PROFILE) {
        m_helper.DeleteProfile();
        LTRACE("ExecuteCommand Delete Profile\n");
        return QByteArray();
    }
    return std::nullopt;
}

void CTetheringChannel::Watch(pid_t pid)
{
    CloseWatch();
    m_watchPid = pid;
    // The call yields -1 when it fails, for example on a kernel without process descriptors, and
    // WatchedProcessGone then probes the id with kill.
    m_watchFd.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool CTetheringChannel::WatchedProcessGone()
{
    if (m_watchPid <= 0) {
        return false;
    }
    if (m_watchFd.IsValid()) {
        // A process descriptor becomes readable when its process has ended.
        pollfd entry{m_watchFd.Get(), POLLIN, 0};
        // A zero timeout turns this into a check that does not block.
        return ::poll(&entry, 1, 0) > 0;
    }
    // Signal 0 only tests whether the process exists; ESRCH means it is gone, while EPERM means it
    // exists under another owner and counts as alive.
    return ::kill(m_watchPid, 0) != 0 && errno == ESRCH;
}

void CTetheringChannel::CloseWatch()
{
    m_watchFd.Reset();
    m_watchPid = 0;
    m_watchEnded = false;
}
