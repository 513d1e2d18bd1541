#pragma once

#include "service/SoftApSetting.h"
#include "service/WirelessBackend.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// The platform's hosted access point as the service's access-point back end.
// It finds the Wi-Fi adapter, makes one access-point setting (SSID from the
// adapter's MAC address, a random key) kept enciphered in "SoftAP" so that it
// survives restarts, starts and stops the access point, switches the radio
// and reports the access point's own address.
//
// Before its first start it saves the hosted-network setting that was there,
// and every stop puts that setting back; until the put-back succeeds the
// saved setting stays valid, so the next stop tries again. Starts and stops
// are spread at least a second apart on the process clock. Only the command
// channel's thread calls it (or the service's exit after that thread ended).
class CWirelessCtrlNative : public IWirelessBackend {
public:
    CWirelessCtrlNative(); // loads the own setting from "SoftAP"
    ~CWirelessCtrlNative() override;

    Result Initialize() override;
    void Uninitialize() override;
    bool IsInitialized() const override { return m_bClient; }

    Result GetAdapterState(bool* state) override;
    Result GetRadioState(bool* on) override;
    Result SetRadioState(bool on) override;
    Result GetIpV4(std::array<uint8_t, 4>* octets) override;
    Result GetPassword(QString* key) override;
    Result GetSSID(QString* ssid) override;
    Result ActivateProfile() override; // the activation (ChangeSoftApSetting)
    Result DeactivateProfile() override;
    Result CreateProfile() override;
    Result DeleteProfile() override;

    // The activation: saves the platform's setting once, then sets and starts
    // the own one (nothing more when there is none yet).
    Result ChangeSoftApSetting();

    // The access point's key: "P", 58 characters of an alphabet without
    // look-alike letters and digits, "P"; drawn with the cryptographic random
    // generator. Empty when the generator fails.
    static QString MakeKey();

private:
    // Waits, when the last start or stop was less than a second ago, so that
    // two toggles are at least a second apart.
    void WaitForEnableDisable();
    bool SaveCurrentSetting();

    bool m_bClient = false;
    QString m_interfaceGuid;
    QByteArray m_mac;
    QString m_description;
    QString m_releasedAdapterName;
    SoftApSetting m_saved;
    SoftApSetting m_own;
    int64_t m_lastToggleSec = 0;
};
