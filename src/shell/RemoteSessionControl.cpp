/*
 * Implements the session control on top of a power-and-session layer and an optional
 * remote-desktop server, both owned for the object's whole life. The queries compare the layer's
 * list of remote session ids with the program's own session id. Following sessions registers this
 * object as the layer's listener, and that listener passes only connect and disconnect news on to
 * the stored callback. RemoteDesktopAction turns that news into an engine action, reading the work
 * profile under the store's lock.
 */
#include "shell/RemoteSessionControl.h"

#include "shell/Trace.h"
#include "store/DataBase.h"

#include <mutex>

CRemoteSessionControl::CRemoteSessionControl(std::unique_ptr<plat::IPowerSession> sessions,
                                             std::unique_ptr<plat::IRemoteDesktopServer> server)
    : m_sessions(std::move(sessions)), m_server(std::move(server))
{
}

CRemoteSessionControl::~CRemoteSessionControl() = default;

// Any remote session whose id differs from the own one makes this false; no remote sessions, or
// only the own one, give true.
bool CRemoteSessionControl::IsActiveConsoleSession()
{
    const QString own = m_sessions->OwnSessionId();
    for (const QString& id : m_sessions->RemoteSessions()) {
        if (id != own) {
            return false;
        }
    }
    return true;
}

bool CRemoteSessionControl::DisconnectClients()
{
    const QString own = m_sessions->OwnSessionId();
    bool disconnected = false;
    // Every other session is asked in turn, even after one succeeded; one POWER_OK answer is
    // enough for true, and a not-supported answer only leaves a trace.
    for (const QString& id : m_sessions->RemoteSessions()) {
        if (id == own) {
            continue; // the program's own session is where it runs
        }
        const int result = m_sessions->DisconnectClient(id);
        if (result == plat::POWER_ERROR_NOT_SUPPORTED) {
            LTRACE("CRemoteSessionControl::DisconnectClients( %s ) the server offers no disconnect: the client "
                   "stays\n",
                   id.toUtf8().constData());
        } else {
            LTRACE("CRemoteSessionControl::DisconnectClients( %s ) = %d\n", id.toUtf8().constData(), result);
        }
        disconnected = disconnected || result == plat::POWER_OK;
    }
    return disconnected;
}

bool CRemoteSessionControl::IsRemoteDesktopAvailable()
{
    // A server that was never given counts as unavailable, so the query never dereferences a null
    // pointer.
    const bool available = m_server && m_server->IsAvailable();
    LTRACE("CRemoteSessionControl::IsRemoteDesktopAvailable = %d\n", available ? 1 : 0);
    return available;
}

bool CRemoteSessionControl::FollowRemoteSessions(std::function<void(bool connected)> onChange)
{
    // An empty callback stops the layer and counts as success; a non-empty one replaces the old
    // one and starts the layer with this object as its listener.
    m_onChange = std::move(onChange);
    if (!m_onChange) {
        m_sessions->Stop();
        return true;
    }
    const int result = m_sessions->Start(this);
    LTRACE("CRemoteSessionControl::FollowRemoteSessions = %d\n", result);
    return result == plat::POWER_OK;
}

void CRemoteSessionControl::OnPrepareForSleep()
{
    m_sessions->ReleaseDelay();
}

void CRemoteSessionControl::OnPrepareForShutdown()
{
    m_sessions->ReleaseDelay();
}

void CRemoteSessionControl::OnSessionChange(const plat::SessionEvent& event)
{
    // Only remote connect and disconnect reach the callback; every other session change is dropped
    // here.
    if (event.change != plat::SessionChange::RemoteConnect && event.change != plat::SessionChange::RemoteDisconnect) {
        return;
    }
    const bool connected = event.change == plat::SessionChange::RemoteConnect;
    LTRACE("CRemoteSessionControl::OnSessionChange %s [%s]\n", connected ? "REMOTE_CONNECT" : "REMOTE_DISCONNECT",
           event.sessionId.toUtf8().constData());
    if (m_onChange) {
        m_onChange(connected);
    }
}

std::optional<CActionRecord> RemoteDesktopAction(bool connected, CDataBase& store)
{
    if (connected) {
        return CActionRecord::Of(ACT_PC_RDP_CONNECT);
    }
    std::lock_guard guard(store.GetLock());
    CDataSetProfile* work = store.GetWorkProfile();
    if (!work || work->UUID.Get().isEmpty()) {
        return std::nullopt;
    }
    // Only the low 16 bits of the protocol version count: 0x00020001 gives 1, so the version-1
    // disconnect goes out without the phone's address.
    if ((work->PC_ProtocolVersion.Get() & 0xFFFF) == 1) {
        return CActionRecord::Of(ACT_PC_RDP_DISCNNECT_V1);
    }
    return CActionRecord::Of(ACT_PC_RDP_DISCNNECT, work->SP_BluetoothMacAddr.Get());
}
