#pragma once

#include "service/ChannelListener.h"

#include <QByteArray>

#include <atomic>
#include <optional>
#include <thread>

class IWifiHelper;

// The tethering channel's server (`TetheringPipeThread`): one binary record
// per connection, handed to the Wi-Fi client helper, and the watchdog that
// undoes tethering when the program that asked for it is gone.
//
// Rules: a request is at most 2048 bytes and must arrive within 1000 ms (the
// client ends it by shutting down its sending side); a malformed record gets
// no reply. The process to watch is the peer the kernel names, not the id
// written in the record. While no client is connected the thread sleeps until
// a client comes, Stop() wakes it or the watched program ends (its process
// descriptor turns readable); it then restores, and a restore that failed is
// tried again every 100 ms. Without process descriptors the watchdog looks
// every 100 ms. When the thread stops it restores once more.
class CTetheringChannel {
public:
    static constexpr int64_t kRequestReadMs = 1000;
    static constexpr int64_t kReplyWriteMs = 1000;

    CTetheringChannel(IWifiHelper& helper, svc::CPeerPolicy& policy);
    ~CTetheringChannel();

    bool Listen(QString* problem);
    void Start();
    void Stop();

    // One request to its reply; nothing for a malformed request or a
    // command that has no reply. peerPid is the process to watch after ON.
    std::optional<QByteArray> ExecuteCommand(const QByteArray& request, pid_t peerPid);

private:
    void Run();
    // Waits for a client (true), or for the stop request or a look at the
    // watched program (false).
    bool WaitForClientOrWatch();
    // Restores when the watched program is gone; a successful restore ends
    // the watch.
    void CheckWatch();
    void Serve(svc::CSocketFd client, const svc::PeerIdentity& peer);
    void Watch(pid_t pid);
    bool WatchedProcessGone();
    void CloseWatch();
    bool Stopping() const { return m_stop.load(); }

    IWifiHelper& m_helper;
    svc::CPeerPolicy& m_policy;
    svc::CSocketFd m_listen;
    std::atomic<bool> m_stop{false};
    svc::CWakeFd m_wake;
    std::thread m_thread;
    // The process that last asked for tethering (m_hClientProcess): a
    // process descriptor where the kernel has them, else its id; and whether
    // it is known to have ended (a restore is still to succeed).
    svc::CSocketFd m_watchFd;
    pid_t m_watchPid = 0;
    bool m_watchEnded = false;
};
