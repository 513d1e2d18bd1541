#pragma once

// The simulated Bluetooth radio: RFCOMM links are TCP connections on loopback
// addresses. Configured from the environment on first use:
//   LUMATRA_SIM_BT_LOCAL="ADDRESS NAME"     the PC's radio (no radio when unset)
//   LUMATRA_SIM_BT_LISTEN=HOST:PORT          where the published service accepts
//   LUMATRA_SIM_BT_PHONES="ADDRESS HOST:PORT NAME CLASS[ unpaired];..."
// Connecting out to a phone's ADDRESS reaches its HOST:PORT; an incoming
// connection whose source address is a phone's HOST is that phone, any other
// source is an unknown device (address 0). CLASS is hexadecimal; "unpaired"
// makes pairing necessary before a connect. A new configuration that adds,
// removes or changes the radio tells the radio listeners. The simulated user
// answers pairing questions (SetPairingAccepted), so the pairing confirmation
// the program sets is not asked.

#include "platform/Bluetooth.h"

#include <QStringList>

#include <mutex>
#include <vector>

namespace plat::sim {

struct SimPhone {
    bt::BtAddr address = 0;
    QString host;
    uint16_t port = 0;
    QString name;
    uint32_t classOfDevice = 0;
    bool paired = true;
};

class CSimBluetooth : public bt::IBluetoothHost {
public:
    static CSimBluetooth& Instance();

    // Reads the three variables again (replacing the configuration).
    void LoadFromEnvironment();
    // The same from explicit texts in the variables' formats. Entries that do
    // not parse are left out and reported in Problems(). A change of the
    // radio is told to the radio listeners.
    void Configure(const QString& local, const QString& listen, const QString& phones);
    QStringList Problems() const;

    // What the user answers when pairing asks for confirmation (default: yes).
    void SetPairingAccepted(bool accepted);
    // Makes the next count accepts fail with error (an errno value), as in a
    // process out of descriptors: the connection stays queued, untaken.
    void FailNextAccepts(int count, int error);
    // Listening sockets asked for so far, made or refused (no radio).
    uint64_t ListenerRequests() const;
    bool IsPaired(bt::BtAddr address) const;
    // Service records published now, and the TCP port the listener is bound to
    // (0 when none; useful with LISTEN port 0).
    bool IsServicePublished(const QUuid& serviceClass) const;
    uint16_t BoundListenPort() const;
    std::vector<SimPhone> Phones() const;

    uint64_t AddRadioListener(bt::RadioListener listener) override;
    void RemoveRadioListener(uint64_t id) override;
    void SetPairingConfirmation(bt::PairingConfirmation confirm) override;
    bool FindFirstRadio(bt::RadioInfo* radio, bool* found, int* error) override;
    bool Inquiry(const bt::InquiryParams& params, std::vector<bt::DeviceInfo>* devices, int* error) override;
    bool GetDeviceInfo(bt::BtAddr address, bt::DeviceInfo* info, int* error) override;
    bool AuthenticateDevice(bt::BtAddr address, int* error) override;
    std::unique_ptr<bt::IRfcommListener> CreateListener(int* error) override;
    std::unique_ptr<bt::IServiceRecord> PublishService(const QUuid& serviceClass, const QString& instanceName,
                                                       int channel, int* error) override;
    std::unique_ptr<bt::IRfcommSocket> Connect(bt::BtAddr address, const QUuid& serviceClass, int* error) override;

    // Used by the simulated sockets.
    bt::BtAddr AddressOfSource(const QString& host) const;
    bool ListenEndpoint(QString* host, uint16_t* port) const;
    void SetBoundListenPort(uint16_t port);
    void RemoveRecord(uint64_t id);
    // The error the next accept is to fail with, or 0 (counts it off).
    int TakeAcceptFailure();

private:
    CSimBluetooth();
    // Configure's work, under the lock.
    void ApplyConfiguration(const QString& local, const QString& listen, const QString& phones);

    struct Record {
        uint64_t id;
        QUuid serviceClass;
        QString name;
        int channel;
    };

    mutable std::mutex m_lock;
    bool m_bHasRadio = false;
    bt::RadioInfo m_radio;
    QString m_listenHost;
    uint16_t m_listenPort = 0;
    bool m_bHasListen = false;
    std::vector<SimPhone> m_phones;
    QStringList m_problems;
    bool m_bPairingAccepted = true;
    std::vector<Record> m_records;
    uint64_t m_nextRecord = 1;
    uint16_t m_boundPort = 0;
    int m_nFailingAccepts = 0;
    uint64_t m_nListenerRequests = 0;
    int m_nAcceptError = 0;
    bt::CRadioListeners m_radioListeners;
};

} // namespace plat::sim
