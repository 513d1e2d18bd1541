#pragma once

// The Bluetooth host: the local radio, device inquiry and information,
// pairing, RFCOMM stream sockets and the publication of an RFCOMM service
// record. Shaped after what a host stack offers (BlueZ over its sockets and
// D-Bus, or QtBluetooth): blocking calls meant for worker threads, sockets
// that expose a descriptor to wait on.
//
// Addresses here are in the host's form: the first pair of the usual
// "AA:BB:CC:DD:EE:FF" text is the most significant of the low six bytes
// (0x0000AABBCCDDEEFF). Errors are errno values.
//
// Backends: the simulated radio (sim/SimBluetooth.h, loopback TCP, configured
// by LUMATRA_SIM_BT_*), and BlueZ 5 over D-Bus (linux/BluezHost.h).

#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace plat::bt {

using BtAddr = uint64_t;

// "AA:BB:CC:DD:EE:FF" (upper case) and back; nullopt for anything else.
QString FormatAddress(BtAddr address);
std::optional<BtAddr> ParseAddress(const QString& text);

struct RadioInfo {
    BtAddr address = 0;
    QString name;
};

struct DeviceInfo {
    BtAddr address = 0;
    QString name;
    uint32_t classOfDevice = 0;
    bool authenticated = false; // paired
    bool remembered = false;
    bool connected = false;
};

struct InquiryParams {
    bool returnAuthenticated = true;
    bool returnRemembered = true;
    bool returnUnknown = true;
    bool returnConnected = false;
    bool issueInquiry = true;
    int timeoutMultiplier = 8; // units of 1.28 s
};

// A connected RFCOMM stream. Never blocks: Send and Recv move what they can.
class IRfcommSocket {
public:
    virtual ~IRfcommSocket() = default;
    // Readable when data or the peer's close arrived; writable when there is room.
    virtual int Fd() const = 0;
    // Bytes sent (0 when there is no room now), or -1 with *error.
    virtual int64_t Send(const uint8_t* bytes, size_t length, int* error) = 0;
    // Bytes received; 0 when the peer closed; -1 with *error (EAGAIN: nothing yet).
    virtual int64_t Recv(uint8_t* buffer, size_t length, int* error) = 0;
    virtual void ShutdownSend() = 0;
    virtual void ShutdownReceive() = 0;
    // The peer's address; 0 when the peer is not a known device.
    virtual BtAddr RemoteAddress() const = 0;
};

// A connected stream descriptor taken over as an RFCOMM socket (made
// non-blocking; closed with the socket).
std::unique_ptr<IRfcommSocket> AdoptStreamSocket(int fd, BtAddr remote);

// A listening RFCOMM socket: bind to any channel, read the channel back,
// listen, accept.
class IRfcommListener {
public:
    virtual ~IRfcommListener() = default;
    virtual bool Bind(int* error) = 0;
    // The channel the stack assigned at Bind; nullopt with *error when unknown.
    virtual std::optional<int> Channel(int* error) const = 0;
    virtual bool Listen(int backlog, int* error) = 0;
    // Readable when a connection waits to be accepted.
    virtual int Fd() const = 0;
    virtual std::unique_ptr<IRfcommSocket> Accept(int* error) = 0;
};

// A published service record; withdrawn by Withdraw or on destruction.
class IServiceRecord {
public:
    virtual ~IServiceRecord() = default;
    virtual bool Withdraw(int* error) = 0;
};

// What the host's pairing agent asks the user: whether the passkey the phone
// shows is this one (no passkey: whether to pair with the device at all).
struct PairingQuestion {
    BtAddr address = 0;
    QString name;
    std::optional<uint32_t> passkey;
};
// Answers a pairing question: true when the user confirms. Called on the
// application's main thread.
using PairingConfirmation = std::function<bool(const PairingQuestion&)>;

// Told that the radio may have come or gone (an adapter added or removed,
// switched on or off); FindFirstRadio says what holds now. Called on a thread
// of the host: it must not block and must not call the host back.
using RadioListener = std::function<void()>;

// The listeners of a host, for the backends.
class CRadioListeners {
public:
    uint64_t Add(RadioListener listener);
    // Returns only once the listener no longer runs, so that its caller may
    // free what it uses.
    void Remove(uint64_t id);
    void Notify();

private:
    std::recursive_mutex m_calling; // held while listeners run
    std::mutex m_lock;
    std::map<uint64_t, RadioListener> m_listeners;
    uint64_t m_nextId = 1;
};

class IBluetoothHost {
public:
    virtual ~IBluetoothHost() = default;

    // Radio arrival and loss; the id returned removes the listener.
    virtual uint64_t AddRadioListener(RadioListener listener) = 0;
    virtual void RemoveRadioListener(uint64_t id) = 0;
    // How the user is asked to confirm a pairing this program started. Until
    // one is set the host refuses every pairing question.
    virtual void SetPairingConfirmation(PairingConfirmation confirm) = 0;

    // The first local radio; false (with *error) when there is none or its
    // information cannot be read. *found tells the two apart.
    virtual bool FindFirstRadio(RadioInfo* radio, bool* found, int* error) = 0;
    // Devices in range and known to the host, as the parameters select them.
    virtual bool Inquiry(const InquiryParams& params, std::vector<DeviceInfo>* devices, int* error) = 0;
    virtual bool GetDeviceInfo(BtAddr address, DeviceInfo* info, int* error) = 0;
    // Pairs with the device, letting the user confirm (no passkey from us).
    virtual bool AuthenticateDevice(BtAddr address, int* error) = 0;

    virtual std::unique_ptr<IRfcommListener> CreateListener(int* error) = 0;
    virtual std::unique_ptr<IServiceRecord> PublishService(const QUuid& serviceClass, const QString& instanceName,
                                                           int channel, int* error) = 0;
    // Connects to the service of that class on the device (the host looks the
    // channel up in the device's service records).
    virtual std::unique_ptr<IRfcommSocket> Connect(BtAddr address, const QUuid& serviceClass, int* error) = 0;
};

// The host of the current platform (LUMATRA_PLATFORM), or the one a test
// installed.
IBluetoothHost& Host();
// Installs the host Host() returns (tests); null returns to the platform's.
// The caller keeps it alive while it is installed.
void InstallHost(IBluetoothHost* host);

} // namespace plat::bt
