#pragma once

#include "service/WifiHelper.h"

#include <mutex>

// The Wi-Fi client helper on the simulated platform: one simulated Wi-Fi
// interface that may be connected to a network of its own before tethering.
// It keeps the helper's states (idle, tethering) and its record in the
// machine store, checks the phone's security texts as the real helper does,
// and waits on the process clock as the real one does: joining takes kJoinMs;
// a phone network that never accepts the PC, or hands out no address on the
// phone's subnet, fails only after the 30 s time-out.
class CSimWifiHelper : public IWifiHelper {
public:
    static constexpr int64_t kJoinMs = 1500;
    static constexpr int64_t kWaitTimeoutMs = 30000;
    // The profile the helper creates for the phone's access point.
    static constexpr const char* kProfileName = "LUMATRA_TETHERING";

    CSimWifiHelper();

    int32_t SetWiFiSetting(const QString& ssid, const QString& key, const QString& security,
                           const QString& encryption, QString* address) override;
    int32_t RestoreWiFiSetting() override;
    int32_t DeleteProfile() override;
    bool IsTethering() const override;

    // Scripting.
    enum class Network { Joins, NeverConnects, WrongSubnet };
    void SetInterfacePresent(bool present);
    void SetNetwork(Network network);
    // The network the interface is connected to before tethering (empty: none).
    void SetPreviousNetwork(const QString& ssid);
    // Makes the next restores fail with -1 until cleared.
    void SetRestoreFailing(bool failing);

    // Inspection.
    QString ConnectedSsid() const;
    int Restores() const;

private:
    static bool SecurityIsKnown(const QString& security, const QString& encryption);
    void RecordProfile();
    void ForgetRecord();

    mutable std::mutex m_lock;
    bool m_interfacePresent = true;
    Network m_network = Network::Joins;
    bool m_restoreFailing = false;

    bool m_tethering = false;
    QString m_connectedSsid;
    QString m_previousSsid;
    int m_restores = 0;
};
