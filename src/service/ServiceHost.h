#pragma once

#include "platform/Event.h"
#include "service/ChannelListener.h"
#include "service/WifiHelper.h"
#include "service/WirelessCtrl.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class CCommandChannel;
class CTetheringChannel;

// The running wireless service (`ServiceMain` with the application object
// `CLumatradApp` it serves): it waits until a back end can be initialised,
// then starts the tethering channel and the command channel, serves until
// asked to stop, and on the way out stops both channels, the access point
// and the tethering, and removes a tethering profile left behind.
//
// Rule: nothing is offered on the channels before a back end is ready; a
// stop request ends every wait within about 100 ms (the initialisation
// wait within one second).
class CServiceHost {
public:
    struct Parts {
        std::unique_ptr<CWirelessCtrl> controller;
        std::unique_ptr<IWifiHelper> helper;
        uint16_t osId = 0;
        // Called once both channels listen (the service manager's ready notice).
        std::function<void()> ready;
    };
    explicit CServiceHost(Parts parts, svc::CPeerPolicy& policy);
    ~CServiceHost();

    // Runs until RequestStop; returns the exit code (0, or the error number
    // of the step that failed).
    int Run();
    // The service stop request; may be called from any thread.
    void RequestStop();

    // The Parts the platform gives: its back ends and OS identifier.
    static Parts PlatformParts();

private:
    bool InitializeBackEnd();
    int Serve();

    Parts m_parts;
    svc::CPeerPolicy& m_policy;
    plat::CEvent m_stop{true, false};
    std::unique_ptr<CTetheringChannel> m_tethering;
    std::unique_ptr<CCommandChannel> m_command;
};
