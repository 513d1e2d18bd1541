#pragma once

// The user session of the remote desktop on the power and session layer: a
// remote-desktop client (the phone's) reaching a session of the program's
// user and leaving it, disconnecting such clients where the server offers a
// way, and the remote-desktop server's availability. Built the same way on
// the simulated PC and on logind.
//
// Rules kept: it never ends a session (a disconnected client's session and
// work stay), and it never holds a sleep back: the layer takes a delay lock
// for every follower; this one has no suspend work and gives it back at once.

#include "link/EngineTypes.h"
#include "platform/PowerSession.h"
#include "platform/RemoteDesktopServer.h"
#include "shell/SessionControl.h"

#include <functional>
#include <memory>
#include <optional>

class CDataBase;

class CRemoteSessionControl : public ISessionControl, private plat::IPowerSessionListener {
public:
    CRemoteSessionControl(std::unique_ptr<plat::IPowerSession> sessions,
                          std::unique_ptr<plat::IRemoteDesktopServer> server);
    ~CRemoteSessionControl() override;

    bool IsActiveConsoleSession() override;
    bool DisconnectClients() override;
    bool IsRemoteDesktopAvailable() override;
    bool FollowRemoteSessions(std::function<void(bool connected)> onChange) override;

private:
    // plat::IPowerSessionListener
    void OnPrepareForSleep() override;
    void OnResume() override {}
    void OnPrepareForShutdown() override;
    void OnSessionChange(const plat::SessionEvent& event) override;

    std::unique_ptr<plat::IPowerSession> m_sessions;
    std::unique_ptr<plat::IRemoteDesktopServer> m_server;
    std::function<void(bool)> m_onChange;
};

// The engine's action for a remote-desktop client of this user connecting
// (ACT_PC_RDP_CONNECT) or leaving: the work profile's disconnect, in the
// version-1 form for a phone of version 1, with its phone's address. Nothing
// when a client leaves and no work profile is selected.
std::optional<CActionRecord> RemoteDesktopAction(bool connected, CDataBase& store);
