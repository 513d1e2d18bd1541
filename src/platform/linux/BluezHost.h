#pragma once

// The Bluetooth host on BlueZ 5, over D-Bus (org.bluez):
//   radio      the default adapter (Adapter1): its address, its alias as the
//              name; none while there is no adapter or it is off. Adapters
//              that come, go or switch tell the radio listeners.
//   devices    the daemon's devices of that adapter; an inquiry is discovery
//              for the time asked, on the process clock.
//   pairing    Device1.Pair, answered by our own agent (Agent1), which puts
//              the passkey to the user through the pairing confirmation.
//   service    a listener publishes its RFCOMM service as a profile
//              (ProfileManager1.RegisterProfile, role server, the daemon
//              choosing the channel, authentication and authorization
//              required) and withdraws it with the record; incoming links
//              arrive as Profile1.NewConnection, only from bonded devices.
//   connect    Device1.ConnectProfile through a client profile of the same
//              class; the link arrives as NewConnection again.
// Blocking calls are made on the caller's thread; the daemon's calls are
// served on the host's own D-Bus thread (BluezBus.h).

#include "platform/Bluetooth.h"
#include "platform/linux/BluezObjects.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QThread>

#include <memory>
#include <mutex>

namespace plat::linuxbk {

class CBluezBus;

class CBluezHost : public bt::IBluetoothHost {
public:
    // Talks to the daemon on that bus (the system bus in the program).
    explicit CBluezHost(const QDBusConnection& bus);
    ~CBluezHost() override;
    CBluezHost(const CBluezHost&) = delete;
    CBluezHost& operator=(const CBluezHost&) = delete;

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

    // For the listener and the record.
    CBluezBus& Bus() { return *m_bus; }
    bool RadioUsable(BluezAdapter* adapter = nullptr) const;
    // The adapter's device with this address; none with ENODEV when the radio
    // is not usable, with unknownError when the adapter does not know it.
    std::optional<BluezDevice> KnownDevice(bt::BtAddr address, int unknownError, int* error) const;
    // Withdraws a published record: its profile is unregistered.
    bool WithdrawService(const QString& path, int* error);
    // A call to the daemon; false with *error (an errno value) when it failed.
    bool CallDaemon(const QString& path, const QString& interface, const QString& method,
                    const QVariantList& arguments, int timeoutMs, int* error);

private:
    // Waits until the D-Bus thread has applied what the daemon said so far.
    void CatchUp();
    void ObjectsChanged();
    // The profile that carries links the program connects out: the
    // published record's when one of that class is published, else a
    // client-only one registered here (under m_profileLock).
    bool EnsureClientProfile(const QUuid& serviceClass, int* error);
    // Unregisters the client-only profile when it is of that class.
    void DropClientProfile(const QString& uuid);

    QDBusConnection m_busConnection;
    CBluezObjects m_objects;
    QThread m_thread;
    std::unique_ptr<CBluezBus> m_bus;
    bt::CRadioListeners m_radioListeners;

    std::mutex m_lock;
    QString m_radioState; // what the listeners were last told about
    std::mutex m_profileLock; // guards the profile registrations and what follows
    QString m_clientProfileClass;
    uint64_t m_clientProfileGeneration = 0;
    uint64_t m_nextRecord = 1;
};

// The errno value for an error the daemon answered.
int BluezErrorToErrno(const QDBusMessage& reply);

} // namespace plat::linuxbk
