/*
 * Implements a Bluetooth host whose radio, phones and RFCOMM links are simulated with IPv4 TCP
 * sockets, configured from three texts read from the environment or given directly. CSimBluetooth
 * holds all state behind one mutex. The listener and service-record objects it hands out keep a
 * reference to it and call back to record the bound port, consume scripted accept failures, map a
 * peer's IP address to a phone address and withdraw records. Outgoing connections find the phone
 * and check pairing under the lock, then connect outside it.
 */
#include "platform/sim/SimBluetooth.h"

#include <QtGlobal>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace plat::sim {
namespace {

// Makes every error output pointer optional.
void SetError(int* error, int value)
{
    if (error) {
        *error = value;
    }
}

bool ParseEndpoint(const QString& text, QString* host, uint16_t* port)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) {
        return false;
    }
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    in_addr probe{};
    const QString hostText = text.left(colon);
    // Only dotted IPv4 hosts pass inet_pton, and a port above 65535, such as 70000, is rejected;
    // the outputs are untouched on failure.
    if (!ok || value > 0xFFFF || ::inet_pton(AF_INET, hostText.toLatin1().constData(), &probe) != 1) {
        return false;
    }
    *host = hostText;
    *port = static_cast<uint16_t>(value);
    return true;
}

bool MakeSockAddr(const QString& host, uint16_t port, sockaddr_in* addr)
{
    *addr = sockaddr_in{};
    addr->sin_family = AF_INET;
    addr->sin_port = htons(port);
    // The port is stored in network byte order, as sockaddr_in requires.
    return ::inet_pton(AF_INET, host.toLatin1().constData(), &addr->sin_addr) == 1;
}

void SetNonBlocking(int fd)
{
    // Keeps the existing status flags and only adds O_NONBLOCK.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// An RFCOMM stream carried by a TCP connection: frames go out at once.
std::unique_ptr<bt::IRfcommSocket> MakeSimSocket(int fd, bt::BtAddr remote)
{
    // TCP_NODELAY is what sends each write at once; the descriptor then passes to
    // bt::AdoptStreamSocket with the peer's address.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return bt::AdoptStreamSocket(fd, remote);
}

class CSimListener : public bt::IRfcommListener {
public:
    explicit CSimListener(CSimBluetooth& radio) : m_radio(radio) {}
    // Closes the socket if one was made, and clears the radio's bound port only when Bind
    // succeeded, so BoundListenPort returns to 0 once this listener goes away.
    ~CSimListener() override
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            if (m_bBound) {
                m_radio.SetBoundListenPort(0);
            }
        }
    }

    bool Bind(int* error) override
    {
        QString host;
        uint16_t port = 0;
        // Without a configured listen endpoint there is nothing to bind, and the error is
        // EADDRNOTAVAIL.
        if (!m_radio.ListenEndpoint(&host, &port)) {
            SetError(error, EADDRNOTAVAIL);
            return false;
        }
        sockaddr_in addr{};
        MakeSockAddr(host, port, &addr);
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) {
            SetError(error, errno);
            return false;
        }
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            SetError(error, errno);
            return false;
        }
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        // Reading the port back matters when the configured port is 0: the kernel picks a free
        // one, and this records it for BoundListenPort.
        if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
            m_radio.SetBoundListenPort(ntohs(bound.sin_port));
        }
        m_bBound = true;
        return true;
    }

    std::optional<int> Channel(int* error) const override
    {
        if (!m_bBound) {
            SetError(error, EINVAL);
            return std::nullopt;
        }
        return 1; // the simulated radio has one service channel
    }

    bool Listen(int backlog, int* error) override
    {
        // Listening before Bind reports EINVAL; otherwise listen's own errno is passed on.
        if (!m_bBound || ::listen(m_fd, backlog) != 0) {
            SetError(error, m_bBound ? errno : EINVAL);
            return false;
        }
        // The socket is made non-blocking after listen, so accept4 in Accept returns EAGAIN or
        // EWOULDBLOCK when nothing is queued rather than waiting.
        SetNonBlocking(m_fd);
        return true;
    }

    int Fd() const override { return m_fd; }

    std::unique_ptr<bt::IRfcommSocket> Accept(int* error) override
    {
        // A scripted failure is counted off before accept4 runs, so the pending connection stays
        // in the queue for a later Accept.
        if (const int failure = m_radio.TakeAcceptFailure(); failure != 0) {
            SetError(error, failure);
            return nullptr;
        }
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        int fd;
        // Retries when a signal interrupts the call; any other error goes back to the caller.
        do {
            fd = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            SetError(error, errno);
            return nullptr;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        // The peer's IPv4 text is matched against the phones' hosts; an unlisted source becomes
        // address 0.
        return MakeSimSocket(fd, m_radio.AddressOfSource(QString::fromLatin1(text)));
    }

private:
    CSimBluetooth& m_radio;
    int m_fd = -1;
    bool m_bBound = false;
};

class CSimRecord : public bt::IServiceRecord {
public:
    CSimRecord(CSimBluetooth& radio, uint64_t id) : m_radio(radio), m_id(id) {}
    // Withdraw zeroes m_id, so after an explicit earlier Withdraw this call removes nothing and
    // only reports ENOENT into a null pointer.
    ~CSimRecord() override { Withdraw(nullptr); }
    bool Withdraw(int* error) override
    {
        // Id 0 marks a withdrawn record; PublishService hands out ids from 1.
        if (m_id == 0) {
            SetError(error, ENOENT);
            return false;
        }
        m_radio.RemoveRecord(m_id);
        m_id = 0;
        return true;
    }

private:
    CSimBluetooth& m_radio;
    uint64_t m_id;
};

} // namespace

CSimBluetooth& CSimBluetooth::Instance()
{
    // The object is never deleted, so it is not destroyed during process exit.
    static auto* instance = new CSimBluetooth; // shared by every thread until the process ends
    return *instance;
}

CSimBluetooth::CSimBluetooth()
{
    LoadFromEnvironment();
}

void CSimBluetooth::LoadFromEnvironment()
{
    Configure(qEnvironmentVariable("LUMATRA_SIM_BT_LOCAL"), qEnvironmentVariable("LUMATRA_SIM_BT_LISTEN"),
              qEnvironmentVariable("LUMATRA_SIM_BT_PHONES"));
    // Each configuration problem is logged once here, and the list stays readable through Problems
    // until the next configuration.
    for (const QString& problem : Problems()) {
        qWarning("simulated Bluetooth radio: %s", qPrintable(problem));
    }
}

void CSimBluetooth::Configure(const QString& local, const QString& listen, const QString& phones)
{
    bool radioChanged = false;
    {
        std::lock_guard guard(m_lock);
        // The old radio is copied before ApplyConfiguration resets it, so the comparison can tell
        // whether it appeared, vanished, or changed address or name.
        const bool hadRadio = m_bHasRadio;
        const bt::RadioInfo oldRadio = m_radio;
        ApplyConfiguration(local, listen, phones);
        radioChanged = hadRadio != m_bHasRadio || oldRadio.address != m_radio.address || oldRadio.name != m_radio.name;
    }
    // Notify runs after the lock is released, so a listener that calls back into the radio's
    // locked methods does not block on the non-recursive mutex.
    if (radioChanged) {
        m_radioListeners.Notify();
    }
}

void CSimBluetooth::ApplyConfiguration(const QString& local, const QString& listen, const QString& phones)
{
    // Each configuration starts from nothing and clears pending accept failures; published
    // records, the pairing answer and the bound port are kept.
    m_problems.clear();
    m_bHasRadio = false;
    m_radio = {};
    m_nFailingAccepts = 0;
    const QStringList localParts = local.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The local text must be exactly two space-separated words with a parseable address first, so
    // a radio name cannot contain spaces.
    if (localParts.size() == 2 && bt::ParseAddress(localParts[0])) {
        m_radio.address = *bt::ParseAddress(localParts[0]);
        m_radio.name = localParts[1];
        m_bHasRadio = true;
    } else if (!local.isEmpty()) {
        m_problems << QStringLiteral("LUMATRA_SIM_BT_LOCAL: expected \"ADDRESS NAME\"");
    }

    // The same rule applies here: an empty text means no endpoint, and a malformed one is
    // reported.
    m_bHasListen = ParseEndpoint(listen, &m_listenHost, &m_listenPort);
    if (!m_bHasListen && !listen.isEmpty()) {
        m_problems << QStringLiteral("LUMATRA_SIM_BT_LISTEN: expected HOST:PORT");
    }

    m_phones.clear();
    for (const QString& entry : phones.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        SimPhone phone;
        // Four fields give a paired phone; a fifth field is accepted only when it is the word
        // unpaired.
        bool ok = parts.size() == 4 || (parts.size() == 5 && parts[4] == QLatin1String("unpaired"));
        const auto address = ok ? bt::ParseAddress(parts[0]) : std::nullopt;
        ok = ok && address && ParseEndpoint(parts[1], &phone.host, &phone.port);
        if (ok) {
            QString cls = parts[3];
            // The class is hexadecimal with an optional 0x prefix in either case; for example,
            // 0x1F and 1f both give 31.
            if (cls.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
                cls = cls.mid(2);
            }
            phone.classOfDevice = cls.toUInt(&ok, 16);
        }
        // A bad entry is reported and skipped, and the remaining entries are still parsed.
        if (!ok) {
            m_problems << QStringLiteral("LUMATRA_SIM_BT_PHONES: entry not understood: ") + entry.trimmed();
            continue;
        }
        phone.address = *address;
        phone.name = parts[2];
        // Five fields can only mean the unpaired marker was present, so four fields means paired.
        phone.paired = parts.size() == 4;
        m_phones.push_back(phone);
    }
}

QStringList CSimBluetooth::Problems() const
{
    std::lock_guard guard(m_lock);
    return m_problems;
}

void CSimBluetooth::SetPairingAccepted(bool accepted)
{
    std::lock_guard guard(m_lock);
    m_bPairingAccepted = accepted;
}

void CSimBluetooth::FailNextAccepts(int count, int error)
{
    std::lock_guard guard(m_lock);
    m_nFailingAccepts = count;
    m_nAcceptError = error;
}

uint64_t CSimBluetooth::ListenerRequests() const
{
    std::lock_guard guard(m_lock);
    return m_nListenerRequests;
}

int CSimBluetooth::TakeAcceptFailure()
{
    std::lock_guard guard(m_lock);
    // A count of zero or less means no failure is scripted.
    if (m_nFailingAccepts <= 0) {
        return 0;
    }
    --m_nFailingAccepts;
    return m_nAcceptError;
}

bool CSimBluetooth::IsPaired(bt::BtAddr address) const
{
    std::lock_guard guard(m_lock);
    // The first phone with this address decides; an unknown address counts as unpaired.
    for (const SimPhone& phone : m_phones) {
        if (phone.address == address) {
            return phone.paired;
        }
    }
    return false;
}

bool CSimBluetooth::IsServicePublished(const QUuid& serviceClass) const
{
    std::lock_guard guard(m_lock);
    for (const Record& record : m_records) {
        if (record.serviceClass == serviceClass) {
            return true;
        }
    }
    return false;
}

uint16_t CSimBluetooth::BoundListenPort() const
{
    std::lock_guard guard(m_lock);
    return m_boundPort;
}

std::vector<SimPhone> CSimBluetooth::Phones() const
{
    std::lock_guard guard(m_lock);
    return m_phones;
}

uint64_t CSimBluetooth::AddRadioListener(bt::RadioListener listener)
{
    return m_radioListeners.Add(std::move(listener));
}

void CSimBluetooth::RemoveRadioListener(uint64_t id)
{
    m_radioListeners.Remove(id);
}

void CSimBluetooth::SetPairingConfirmation(bt::PairingConfirmation)
{
    // The simulated user answers pairings by itself (SetPairingAccepted).
}

bool CSimBluetooth::FindFirstRadio(bt::RadioInfo* radio, bool* found, int* error)
{
    std::lock_guard guard(m_lock);
    *found = m_bHasRadio;
    if (!m_bHasRadio) {
        SetError(error, ENODEV);
        return false;
    }
    *radio = m_radio;
    return true;
}

bool CSimBluetooth::Inquiry(const bt::InquiryParams& params, std::vector<bt::DeviceInfo>* devices, int* error)
{
    std::lock_guard guard(m_lock);
    // The output is cleared first, so a failed inquiry leaves it empty.
    devices->clear();
    if (!m_bHasRadio) {
        SetError(error, ENODEV);
        return false;
    }
    // Every configured phone is in range; paired ones are also remembered.
    for (const SimPhone& phone : m_phones) {
        // A paired phone is listed when authenticated or remembered devices are asked for; an
        // unpaired one is listed only when unknown devices are wanted and an inquiry is actually
        // issued.
        const bool wanted = phone.paired ? (params.returnAuthenticated || params.returnRemembered)
                                         : (params.returnUnknown && params.issueInquiry);
        if (!wanted) {
            continue;
        }
        bt::DeviceInfo info;
        info.address = phone.address;
        info.name = phone.name;
        info.classOfDevice = phone.classOfDevice;
        info.authenticated = phone.paired;
        info.remembered = phone.paired;
        devices->push_back(info);
    }
    return true;
}

bool CSimBluetooth::GetDeviceInfo(bt::BtAddr address, bt::DeviceInfo* info, int* error)
{
    std::lock_guard guard(m_lock);
    if (!m_bHasRadio) {
        SetError(error, ENODEV);
        return false;
    }
    for (const SimPhone& phone : m_phones) {
        if (phone.address == address) {
            info->address = phone.address;
            info->name = phone.name;
            info->classOfDevice = phone.classOfDevice;
            info->authenticated = phone.paired;
            info->remembered = phone.paired;
            // Simulated links are not tracked, so a device is never reported as connected.
            info->connected = false;
            return true;
        }
    }
    SetError(error, ENXIO);
    return false;
}

bool CSimBluetooth::AuthenticateDevice(bt::BtAddr address, int* error)
{
    std::lock_guard guard(m_lock);
    if (!m_bHasRadio) {
        SetError(error, ENODEV);
        return false;
    }
    for (SimPhone& phone : m_phones) {
        if (phone.address == address) {
            // Pairing an already paired phone succeeds whatever the simulated answer; only a new
            // pairing can be refused.
            if (!phone.paired && !m_bPairingAccepted) {
                SetError(error, EACCES); // the user refused the pairing
                return false;
            }
            phone.paired = true;
            return true;
        }
    }
    // An address with no configured phone is treated as out of range.
    SetError(error, EHOSTUNREACH);
    return false;
}

std::unique_ptr<bt::IRfcommListener> CSimBluetooth::CreateListener(int* error)
{
    {
        std::lock_guard guard(m_lock);
        // The count is taken before the radio check, so refused requests count too.
        ++m_nListenerRequests;
        if (!m_bHasRadio) {
            SetError(error, ENODEV);
            return nullptr;
        }
    }
    // The listener keeps a reference to this object and binds only when its Bind is called.
    return std::make_unique<CSimListener>(*this);
}

std::unique_ptr<bt::IServiceRecord> CSimBluetooth::PublishService(const QUuid& serviceClass,
                                                                  const QString& instanceName, int channel,
                                                                  int* error)
{
    std::lock_guard guard(m_lock);
    if (!m_bHasRadio) {
        SetError(error, ENODEV);
        return nullptr;
    }
    // Ids start at 1 and only grow, so a withdrawn id is not handed out again.
    const uint64_t id = m_nextRecord++;
    m_records.push_back({id, serviceClass, instanceName, channel});
    return std::make_unique<CSimRecord>(*this, id);
}

std::unique_ptr<bt::IRfcommSocket> CSimBluetooth::Connect(bt::BtAddr address, const QUuid& serviceClass,
                                                          int* error)
{
    SimPhone target;
    {
        std::lock_guard guard(m_lock);
        if (!m_bHasRadio) {
            SetError(error, ENODEV);
            return nullptr;
        }
        bool found = false;
        // There is no break, so when several phones share an address, the last one configured is
        // the one reached.
        for (const SimPhone& phone : m_phones) {
            if (phone.address == address) {
                target = phone;
                found = true;
            }
        }
        if (!found) {
            SetError(error, EHOSTUNREACH);
            return nullptr;
        }
        if (!target.paired) {
            SetError(error, EACCES); // links need pairing first
            return nullptr;
        }
    }
    // The phone was copied under the lock, and the possibly slow connect runs without it, so other
    // calls on the radio are not held up meanwhile.
    sockaddr_in addr{};
    MakeSockAddr(target.host, target.port, &addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetError(error, errno);
        return nullptr;
    }
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        SetError(error, errno);
        ::close(fd);
        return nullptr;
    }
    return MakeSimSocket(fd, address);
}

bt::BtAddr CSimBluetooth::AddressOfSource(const QString& host) const
{
    std::lock_guard guard(m_lock);
    for (const SimPhone& phone : m_phones) {
        if (phone.host == host) {
            return phone.address;
        }
    }
    // 0 stands for an unknown device.
    return 0;
}

bool CSimBluetooth::ListenEndpoint(QString* host, uint16_t* port) const
{
    std::lock_guard guard(m_lock);
    if (!m_bHasListen) {
        return false;
    }
    *host = m_listenHost;
    *port = m_listenPort;
    return true;
}

void CSimBluetooth::SetBoundListenPort(uint16_t port)
{
    std::lock_guard guard(m_lock);
    m_boundPort = port;
}

void CSimBluetooth::RemoveRecord(uint64_t id)
{
    std::lock_guard guard(m_lock);
    // Removes every record with this id; an unknown id removes nothing.
    std::erase_if(m_records, [id](const Record& record) { return record.id == id; });
}

} // namespace plat::sim
