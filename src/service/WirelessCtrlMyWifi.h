#pragma once

#include "platform/Event.h"
#include "service/MyWifiApiWrapper.h"
#include "service/WirelessBackend.h"

#include <QByteArray>
#include <QStringList>

#include <thread>

// The vendor's access-point library as the service's access-point back end
// (first platform generation). It keeps one profile "LUMATRA" in the vendor's
// profile store (SSID from the adapter's MAC address, a random key), starts
// and stops the access point with it, switches the radio and reports SSID,
// key and address. Profile records follow the interface version the library
// reports, asked again before every profile operation (14 and lower, or 15
// and higher).
//
// A callback thread registered with the library turns its link-up and
// link-down events into events the controller waits on for up to 5 s after a
// start or a stop; a link that does not report in time is no error. Vendor
// failures answer API_ERROR (3) for state and connection calls and FAILED (6)
// for the profile store; every vendor result is traced by name.
class CWirelessCtrlMyWifi : public CMyWifiApiWrapper, public IWirelessBackend {
public:
    static const QString kProfileName; // "LUMATRA"

    CWirelessCtrlMyWifi();
    ~CWirelessCtrlMyWifi() override;

    Result Initialize() override;
    void Uninitialize() override;
    bool IsInitialized() const override { return m_bInit; }

    Result GetAdapterState(bool* state) override;
    Result GetRadioState(bool* on) override;
    Result SetRadioState(bool on) override;
    Result GetIpV4(std::array<uint8_t, 4>* octets) override;
    Result GetPassword(QString* key) override;
    Result GetSSID(QString* ssid) override;
    Result ActivateProfile() override;
    Result DeactivateProfile() override;
    Result CreateProfile() override;
    Result DeleteProfile() override;

    // The names in the vendor's profile store, in its order: 0 or 3.
    Result EnumProfiles(QStringList* names);
    // The current profile's name: 0 or 3.
    Result GetActiveProfile(QString* name);

    // The access point's key: 63 printable ASCII characters without
    // backslash, quotes and comma; empty when the random generator fails.
    static QString MakeKey();

private:
    bool IsVersion14();
    uint32_t RecordSize(bool v14) const;
    MyWifiRequestHeader* HeaderFor(bool v14, uint32_t size);
    bool ProfilePresent();
    // Reads "LUMATRA" into record with the current version: false on failure.
    bool ReadProfile(bool v14, QByteArray* record);
    uint32_t ReadCurrent(bool v14, QByteArray* record);
    QByteArray NewRecord(bool v14, const QString& ssid, const QByteArray& key) const;
    static QString NameOfRecord(bool v14, const QByteArray& record);
    static QByteArray KeyOfRecord(bool v14, const QByteArray& record);
    static void SetApFlag(bool v14, QByteArray* record);
    QString Ssid() const;
    QString AdapterDescription() const;
    uint32_t Adapter() const;
    // Waits for a link event on the process clock, at most 5 s.
    void WaitLink(plat::CEvent& event);
    void CallbackThread();
    static void Callback(const MyWifiEvent* event, void* context);

    bool m_bInit = false;
    QByteArray m_adapter; // the vendor's adapter record
    MyWifiRequestHeader m_headerA{MYWIFI_HEADER_A, 0};
    MyWifiRequestHeader m_headerB{MYWIFI_HEADER_B, 0};
    plat::CEvent m_linkUp{false};
    plat::CEvent m_linkDown{false};
    plat::CEvent m_quit{false};
    plat::CEvent m_registered{true};
    std::thread m_callbackThread;
};
