#pragma once

#include "service/ChannelListener.h"

#include <QByteArray>

#include <atomic>
#include <thread>

class CWirelessCtrl;

// The command channel's server (`CommandPipeThread`): one thread that
// serves one client at a time with text requests for the controller.
//
// Framing: a request is UTF-16LE text ended by a NUL code unit; it is read
// only within the bytes received. 512 bytes without a NUL are junk and are
// dropped without a reply. A reply is written as soon as it is ready. A
// second client that connects while one is served is closed at once (it
// retries, as with a busy channel). While it waits for a client it sleeps
// until one comes or Stop() wakes it; every wait on a client lasts at most
// 100 ms between checks of the stop flag, so a client that keeps the socket
// open never holds the service up.
class CCommandChannel {
public:
    CCommandChannel(CWirelessCtrl& controller, svc::CPeerPolicy& policy);
    ~CCommandChannel();

    // Makes the listening socket; false (with the reason) when it cannot.
    bool Listen(QString* problem);
    void Start();
    // Sets the stop flag and waits for the thread.
    void Stop();

private:
    void Run();
    void Serve(svc::CSocketFd client);
    bool Answer(int client, const QByteArray& bytes, QByteArray* buffer);
    // Accepts and closes a connection that arrives while one is served.
    void RefuseWaiting();
    bool Stopping() const { return m_stop.load(); }

    CWirelessCtrl& m_controller;
    svc::CPeerPolicy& m_policy;
    svc::CSocketFd m_listen;
    std::atomic<bool> m_stop{false};
    svc::CWakeFd m_wake;
    std::thread m_thread;
};
