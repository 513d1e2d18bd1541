#pragma once

#include "wireless/ServiceProtocol.h"

#include <QString>

#include <cstdint>

// The Wi-Fi client helper behind the tethering channel: joins the PC to the
// phone's access point with a Wi-Fi profile of its own, gets an address on
// the phone's network, and undoes all of it again (the earlier connection
// and IP configuration come back).
//
// Rules every implementation keeps:
// - results are svc::TETHERING_RESULT_* (0, -1, -2, -3); nothing throws;
// - one thread uses an instance at a time (the tethering thread, then the
//   service's exit);
// - from the moment it starts changing the Wi-Fi setting the helper is
//   "tethering" (even if a later step fails) until a restore succeeds; the
//   interface and profile are then recorded in the service's machine store
//   ("LastWiFiIf", "LastWiFiProfile") so that a profile left behind by a
//   crash can be removed later by DeleteProfile, by this or another instance;
// - waits (connection, address) run on the process clock and give up after
//   their time-outs (30 s each);
// - the phone's key never reaches a trace, a command line or a file others
//   may read.
class IWifiHelper {
public:
    virtual ~IWifiHelper() = default;

    // Joins the phone's access point. security/encryption are the phone's
    // texts: "WEP" with an empty encryption, empty with empty (open),
    // "WPA-PSK" or "WPA2-PSK" with an empty encryption, or "MIXED" with any;
    // any other pair builds no profile (-1). *address receives the PC's
    // address on the phone's network (dotted decimal, at most 255
    // characters), emptied first and set only on 0.
    // 0; -1 (no WLAN access, a step failed, no address in time);
    // -2 (no Wi-Fi interface); -3 (the connection did not start or did not
    // come up in time).
    virtual int32_t SetWiFiSetting(const QString& ssid, const QString& key, const QString& security,
                                   const QString& encryption, QString* address) = 0;
    // Undoes SetWiFiSetting: the IP configuration, the disconnection and the
    // deletion of the tethering profile, then the earlier connection. 0 at
    // once when nothing is pending; -1 or -3 on failure, keeping the state
    // so that the next call tries again.
    virtual int32_t RestoreWiFiSetting() = 0;
    // Removes the tethering profile this instance holds and the one recorded
    // in the machine store by an earlier run, and clears the record. 0, or a
    // platform error code (the record is kept when its profile could not be
    // deleted).
    virtual int32_t DeleteProfile() = 0;
    // True between the start of a SetWiFiSetting and a successful restore.
    virtual bool IsTethering() const = 0;
};
