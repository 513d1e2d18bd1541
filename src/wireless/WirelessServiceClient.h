#pragma once

#include "shell/ResultCodes.h"

#include <QString>

namespace plat {
class CEvent;
}

// The requests the session engine makes to the wireless service: the three
// tethering-channel requests and the radio state of the command channel.
// Calls block the worker thread up to their time-outs; every wait inside ends
// at once when the stop event (the engine's stop flag) is set; stop may be null.
class IWirelessServiceClient {
public:
    virtual ~IWirelessServiceClient() = default;
    // Joins the phone's access point. 0, or 0x83000012 (failed), 0x83000013
    // (no wireless device), 0x83000014 (could not join). *address receives
    // the PC's IPv4 address on the phone's network when one was reported.
    virtual ResultCode RequestTetheringOn(const QString& ssid, const QString& key, const QString& authentication,
                                          const QString& cipher, QString* address,
                                          plat::CEvent* stop) = 0;
    // Leaves the phone's access point. 0 or 0x83000015.
    virtual ResultCode RequestTetheringOff(plat::CEvent* stop) = 0;
    // Removes a tethering profile left behind by an earlier run; no answer.
    virtual void RequestDeleteTetheringProfile(plat::CEvent* stop) = 0;
    // The wireless radio state; false when the service could not be asked
    // or the stop event ended the wait.
    virtual bool GetRadioState(bool* on, plat::CEvent* stop) = 0;
};
