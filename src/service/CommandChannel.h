#pragma once

#include "service/ChannelListener.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

class CWirelessCtrl;

// The command channel's server (`CommandPipeThread`): one thread that
// answers text requests for the controller, one after the other.
//
// Framing: a request is UTF-16LE text ended by a NUL code unit; it is read
// only within the bytes received. 512 bytes without a NUL are junk and are
// dropped without a reply. A reply is written as soon as it is ready.
//
// Several clients may be connected at once, so that one that stays silent
// holds nobody else up: each must complete a request within the request
// limit (about 2 s) of connecting or of its last reply, or it is closed. One
// user keeps at most kMaxClientsPerUser connections and all users together
// kMaxClients; a connection beyond that is closed at once (the client retries,
// as with a busy channel). While nobody is connected the thread sleeps until
// a client comes or Stop() wakes it.
class CCommandChannel {
public:
    static constexpr int64_t kRequestLimitMs = 2000;
    static constexpr size_t kMaxClientsPerUser = 4;
    static constexpr size_t kMaxClients = 32;

    // requestLimitMs: the request limit in real milliseconds (tests shorten it).
    CCommandChannel(CWirelessCtrl& controller, svc::CPeerPolicy& policy, int64_t requestLimitMs = kRequestLimitMs);
    ~CCommandChannel();

    // Makes the listening socket; false (with the reason) when it cannot.
    bool Listen(QString* problem);
    void Start();
    // Sets the stop flag and waits for the thread.
    void Stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Client {
        svc::CSocketFd fd;
        uid_t uid = 0;
        QByteArray buffer;
        Clock::time_point deadline;
    };

    void Run();
    void AcceptOne();
    // Reads what the client sent and answers its complete requests; false
    // when the connection is over (closed, failed, or a reply not written).
    bool Serve(Client& client);
    bool Answer(Client& client, const QByteArray& bytes);
    // Closes the clients whose request limit has passed.
    void CloseLateClients();
    // Milliseconds until the next request limit, -1 when nobody is connected.
    int NextLimitMs() const;
    size_t ClientsOf(uid_t uid) const;
    bool Stopping() const { return m_stop.load(); }

    CWirelessCtrl& m_controller;
    svc::CPeerPolicy& m_policy;
    const std::chrono::milliseconds m_requestLimit;
    svc::CSocketFd m_listen;
    std::atomic<bool> m_stop{false};
    svc::CWakeFd m_wake;
    std::vector<Client> m_clients;
    std::thread m_thread;
};
