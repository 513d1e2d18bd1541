#pragma once

#include "service/WifiHelper.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The tethering channel's Wi-Fi client helper on the platform's wireless LAN:
// it writes a client profile for the phone's access point, connects with it,
// waits for the connection, saves the adapter's IP configuration and switches
// it to DHCP until an address on the phone's network (192.168.43.0/24)
// arrives; the restore puts the IP configuration, the connection before and
// the absence of the profile back.
//
// Rules it keeps besides those of IWifiHelper: the adapter is switched to
// DHCP only when there is a static configuration saved to return to, and a
// restore with nothing saved leaves the configuration alone; a profile that
// is gone already counts as deleted; the phone's SSID and key are escaped in
// the profile XML and never traced.
class CWifiHelper : public IWifiHelper {
public:
    // The fixed name of the tethering profile.
    static const QString kProfileName;

    CWifiHelper(); // opens the wireless LAN
    ~CWifiHelper() override;

    int32_t SetWiFiSetting(const QString& ssid, const QString& key, const QString& security, const QString& encryption,
                           QString* address) override;
    int32_t RestoreWiFiSetting() override;
    int32_t DeleteProfile() override;
    bool IsTethering() const override { return !m_interfaceGuid.isEmpty(); }

    // The profile XML for the phone's access point, or nothing when the
    // security pair is not one the phone sends (or the text grows too long).
    static std::optional<QString> CreateProfile(const QString& profileName, const QString& ssid, const QString& key,
                                                const QString& security, const QString& encryption);

    // The first address of an address array that is usable: it comes before
    // any "0.0.0.0" and, with the tethering filter, lies in 192.168.43.0/24.
    static std::optional<QString> UsableAddress(const std::optional<QStringList>& list, bool tetheringOnly);

private:
    struct Interface {
        QString guid;
        QString macText;
    };
    // The Wi-Fi interface that is also in the adapter list: 0, -1, -2.
    int32_t GetWiFiInterface(Interface* found);
    // Waits up to 30 s for the remembered interface to be connected: 0, -1, -3.
    int32_t WaitCompleteWiFiSettings();
    // The IP step of a start (restore false) or a restore: 0 or -1.
    int32_t IPSetting(const QString& macText, bool restore, bool renew, QString* address);
    int GetAdapterClassObject(const QString& macText);
    bool BackupIPAddress(int index);
    bool DoGotIP(int index, QString* address);
    bool RenewIP(int index);
    bool EnableDHCP(int index);
    bool SetStaticIP(int index);
    bool HasSavedStatic() const { return m_savedAddresses.has_value(); }

    bool EnsureOpen();
    void ClearState();
    void WriteRecord();
    void EraseRecord();

    bool m_bClient = false;
    QString m_interfaceGuid;
    QString m_macText;
    QString m_profileName;
    QString m_previousProfile;
    bool m_bConnected = false;
    bool m_bDHCPEnabled = false;
    std::optional<QStringList> m_savedAddresses;
    std::optional<QStringList> m_savedSubnets;
    std::optional<QStringList> m_savedGateways;
    std::optional<QList<int>> m_savedMetrics;
};
