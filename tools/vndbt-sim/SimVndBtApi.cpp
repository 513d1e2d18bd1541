// The simulated vendor Bluetooth stack. Its radio is the simulated platform's:
// RFCOMM links are TCP connections on loopback addresses, described by the
// same variables (read at load, or given to SimVndBtConfigure):
//   LUMATRA_SIM_BT_LOCAL="ADDRESS NAME"    the PC's module (none: no local information)
//   LUMATRA_SIM_BT_LISTEN=HOST:PORT         where a server port accepts the phone
//   LUMATRA_SIM_BT_PHONES="ADDRESS HOST:PORT NAME CLASS[ unpaired];..."
//   LUMATRA_SIM_VNDBT, ';'-separated:
//     module=off              the module starts switched off
//     taken=N[,N...]          ports COMN that another program ("OtherApp") holds
//     stale=N[,N...]:CREATOR  ports left over by CREATOR (an earlier run)
//     nochannel=ADDRESS       that phone's service record has no RFCOMM channel
//     cutchannel=ADDRESS      its record ends right after the channel's header
//     longname=ADDRESS        its name is longer than the name field
//     hidden=ADDRESS          the search reports it with flags outside the wanted ones
//     fail=Name[,Name...]     those functions fail (status VNDBTAPI_ERROR_NO_RESOURCE)
//
// Every port is a pseudo-terminal: the program opens its device side
// (BtGetCOMMDevice) as it opens any serial port, and the stack carries the
// bytes between the terminal and the TCP link of the port. A server port
// takes a phone only while a service record with its channel is published.
// One bridge thread, started by BtOpenAPI, moves the bytes and takes the
// phones; every asynchronous result is posted through the post function of
// BtOpenAPI in the order START, results, END.
//
// Tests steer it with SimVndBtConfigure, SimVndBtSetModule and read it with
// SimVndBtCallCount, SimVndBtPortCreator, SimVndBtChannelsInUse and
// SimVndBtListenPort.
#include "platform/VndBtApi.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Address = std::vector<uint8_t>; // six bytes, display order

constexpr uint8_t kPhoneChannel = 3;
const char* const kOtherApp = "OtherApp";

struct Phone {
    Address address;
    std::string host;
    uint16_t port = 0;
    std::string name;
    uint32_t classOfDevice = 0;
    bool paired = true;
};

struct Port {
    std::string creator;
    uint8_t channel = 0;
    int master = -1;
    int slaveHold = -1;
    std::string device;
    int listenFd = -1;
    int link = -1;
    Address remote = Address(6, 0);
};

struct Watch {
    VndBtWindow window;
    uint32_t message;
    VndBtNotifyBlock* block;
};

struct Config {
    bool hasLocal = false;
    Address localAddress = Address(6, 0);
    std::string localName;
    std::string listenHost;
    uint16_t listenPort = 0;
    bool hasListen = false;
    std::vector<Phone> phones;
    bool moduleOn = true;
    std::map<int, std::string> presetPorts; // port -> creator
    std::set<std::string> noChannel, cutChannel, longName, hidden, failing;
};

struct State {
    Config config;
    bool moduleOn = true;
    bool open = false;
    std::string appName;
    VndBtPostFn post = nullptr;
    void* context = nullptr;
    VndBtWindow eventWindow = 0;
    uint32_t eventMessage = 0;
    std::set<uint8_t> channels;
    std::map<std::string, Port> ports;
    std::map<uint32_t, std::vector<uint8_t>> records;
    uint32_t nextRecord = 0x10000;
    std::map<uint32_t, Address> sdpConnections;
    uint32_t nextSdp = 1;
    std::vector<Watch> watches;
    std::map<std::string, int> calls;
    uint16_t boundListenPort = 0;
    int wake[2] = {-1, -1};
    std::thread bridge;
    bool stopBridge = false;
};

std::mutex g_lock;
State g_state;

// ---------------------------------------------------------------- parsing

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = std::min(text.find(separator, at), text.size());
        std::string part = text.substr(at, end - at);
        const size_t first = part.find_first_not_of(' ');
        const size_t last = part.find_last_not_of(' ');
        parts.push_back(first == std::string::npos ? std::string() : part.substr(first, last - first + 1));
        at = end + 1;
    }
    return parts;
}

bool ParseAddress(const std::string& text, Address* address)
{
    unsigned b[6];
    if (text.size() != 17 || std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4],
                                         &b[5]) != 6) {
        return false;
    }
    address->assign(b, b + 6);
    return true;
}

std::string AddressText(const Address& address)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2], address[3],
                  address[4], address[5]);
    return text;
}

bool ParseEndpoint(const std::string& text, std::string* host, uint16_t* port)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    *host = text.substr(0, colon);
    *port = static_cast<uint16_t>(std::strtoul(text.c_str() + colon + 1, nullptr, 10));
    return !host->empty();
}

void ParsePhones(const std::string& text, Config* config)
{
    for (const std::string& entry : Split(text, ';')) {
        const std::vector<std::string> words = Split(entry, ' ');
        Phone phone;
        if (words.size() < 4 || !ParseAddress(words[0], &phone.address) ||
            !ParseEndpoint(words[1], &phone.host, &phone.port)) {
            continue;
        }
        phone.name = words[2];
        phone.classOfDevice = static_cast<uint32_t>(std::strtoul(words[3].c_str(), nullptr, 16));
        phone.paired = !(words.size() > 4 && words[4] == "unpaired");
        config->phones.push_back(phone);
    }
}

void ParseVendor(const std::string& text, Config* config)
{
    for (const std::string& item : Split(text, ';')) {
        const size_t equals = item.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = item.substr(0, equals);
        const std::string value = item.substr(equals + 1);
        if (key == "module") {
            config->moduleOn = value != "off";
        } else if (key == "taken" || key == "stale") {
            const size_t colon = value.find(':');
            const std::string creator = key == "taken" ? kOtherApp : value.substr(colon + 1);
            for (const std::string& number : Split(value.substr(0, colon), ',')) {
                config->presetPorts[std::atoi(number.c_str())] = creator;
            }
        } else if (key == "fail") {
            for (const std::string& name : Split(value, ',')) {
                config->failing.insert(name);
            }
        } else if (key == "nochannel") {
            config->noChannel.insert(value);
        } else if (key == "cutchannel") {
            config->cutChannel.insert(value);
        } else if (key == "longname") {
            config->longName.insert(value);
        } else if (key == "hidden") {
            config->hidden.insert(value);
        }
    }
}

Config ParseConfig(const char* local, const char* listen, const char* phones, const char* vendor)
{
    Config config;
    if (local && *local) {
        const std::vector<std::string> words = Split(local, ' ');
        if (words.size() >= 2 && ParseAddress(words[0], &config.localAddress)) {
            config.hasLocal = true;
            config.localName = words[1];
        }
    }
    if (listen && *listen) {
        config.hasListen = ParseEndpoint(listen, &config.listenHost, &config.listenPort);
    }
    if (phones) {
        ParsePhones(phones, &config);
    }
    if (vendor) {
        ParseVendor(vendor, &config);
    }
    return config;
}

// ---------------------------------------------------------------- helpers (under g_lock)

const Phone* FindPhone(const Address& address)
{
    for (const Phone& phone : g_state.config.phones) {
        if (phone.address == address) {
            return &phone;
        }
    }
    return nullptr;
}

const Phone* FindPhoneByHost(const std::string& host)
{
    for (const Phone& phone : g_state.config.phones) {
        if (phone.host == host) {
            return &phone;
        }
    }
    return nullptr;
}

// Counts the call; false (with the status set) when the function is told to fail.
bool Enter(const char* name, int32_t* status)
{
    ++g_state.calls[name];
    if (status) {
        *status = VNDBTAPI_OK;
    }
    if (g_state.config.failing.count(name) != 0) {
        if (status) {
            *status = VNDBTAPI_ERROR_NO_RESOURCE;
        }
        return false;
    }
    return true;
}

int32_t Fail(int32_t* status, int32_t value)
{
    if (status) {
        *status = value;
    }
    return 0;
}

void Post(VndBtWindow window, uint32_t message, uint64_t code, const void* block)
{
    if (g_state.post && g_state.open) {
        g_state.post(g_state.context, window, message, code, reinterpret_cast<uint64_t>(block));
    }
}

void PostEvent(uint32_t kind, uint32_t value)
{
    if (g_state.eventWindow != 0) {
        Post(g_state.eventWindow, g_state.eventMessage, uint64_t(kind) << 16, reinterpret_cast<const void*>(uintptr_t(value)));
    }
}

void WakeBridge()
{
    if (g_state.wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_state.wake[1], &byte, 1);
    }
}

void CloseFd(int* fd)
{
    if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
    }
}

int PortNumber(const std::string& name)
{
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0) {
        return 0;
    }
    const int number = std::atoi(name.c_str() + 3);
    return number > 0 && number < 256 ? number : 0;
}

bool MakeTerminal(Port* port)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0) {
        return false;
    }
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return false;
    }
    // The stack holds the device side open in raw mode, so the line keeps its
    // settings while the program has the port closed.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        return false;
    }
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    port->master = master;
    port->slaveHold = slave;
    port->device = name;
    return true;
}

// Tells the watches of a port that it was connected or disconnected; a watch
// reports once and ends.
void NotifyWatches(const std::string& portName, uint32_t code, uint32_t mode)
{
    std::vector<Watch> keep;
    for (const Watch& watch : g_state.watches) {
        if (portName == watch.block->portName && watch.block->mode == mode) {
            watch.block->status = VNDBTAPI_OK;
            Post(watch.window, watch.message, code, watch.block);
            Post(watch.window, watch.message, VNDBTAPI_NM_NOTIFYCOMM_END, watch.block);
        } else {
            keep.push_back(watch);
        }
    }
    g_state.watches = keep;
}

void EndWatches(const std::string& portName)
{
    std::vector<Watch> keep;
    for (const Watch& watch : g_state.watches) {
        if (portName.empty() || portName == watch.block->portName) {
            Post(watch.window, watch.message, VNDBTAPI_NM_NOTIFYCOMM_END, watch.block);
        } else {
            keep.push_back(watch);
        }
    }
    g_state.watches = keep;
}

void DropLink(const std::string& name, Port& port)
{
    if (port.link >= 0) {
        CloseFd(&port.link);
        port.remote.assign(6, 0);
        NotifyWatches(name, VNDBTAPI_NM_NOTIFYCOMM_DISCONNECTED, 2);
        WakeBridge();
    }
}

void OpenListener(Port& port)
{
    if (port.listenFd >= 0 || !g_state.config.hasListen) {
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(g_state.config.listenPort);
    if (::inet_pton(AF_INET, g_state.config.listenHost.c_str(), &address.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    g_state.boundListenPort = ntohs(address.sin_port);
    port.listenFd = fd;
    WakeBridge();
}

bool ChannelPublished(uint8_t channel)
{
    static const uint8_t marker[] = {0x19, 0x00, 0x03, 0x08};
    for (const auto& entry : g_state.records) {
        const std::vector<uint8_t>& record = entry.second;
        auto at = std::search(record.begin(), record.end(), std::begin(marker), std::end(marker));
        if (at != record.end() && at + 4 < record.end() && *(at + 4) == channel) {
            return true;
        }
    }
    return false;
}

void DestroyPort(const std::string& name)
{
    auto it = g_state.ports.find(name);
    if (it == g_state.ports.end()) {
        return;
    }
    Port& port = it->second;
    DropLink(name, port);
    EndWatches(name);
    CloseFd(&port.listenFd);
    CloseFd(&port.slaveHold);
    CloseFd(&port.master);
    const int number = PortNumber(name);
    g_state.ports.erase(it);
    PostEvent(VNDBTAPI_EVENT_COMMPORT, uint32_t(number) | 0x10000u);
    WakeBridge();
}

void ResetPorts()
{
    for (auto& entry : g_state.ports) {
        Port& port = entry.second;
        CloseFd(&port.link);
        CloseFd(&port.listenFd);
        CloseFd(&port.slaveHold);
        CloseFd(&port.master);
    }
    g_state.ports.clear();
    for (const auto& preset : g_state.config.presetPorts) {
        Port port;
        port.creator = preset.second;
        if (MakeTerminal(&port)) {
            g_state.ports["COM" + std::to_string(preset.first)] = port;
        }
    }
}

// ---------------------------------------------------------------- bridge thread

void AcceptPhone(const std::string& name, Port& port)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(port.listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // A phone finds the port only through a published record; one link at a time.
    if (port.link >= 0 || !g_state.moduleOn || !ChannelPublished(port.channel)) {
        ::close(fd);
        return;
    }
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
    const Phone* phone = FindPhoneByHost(host);
    port.link = fd;
    port.remote = phone ? phone->address : Address(6, 0);
    NotifyWatches(name, VNDBTAPI_NM_NOTIFYCOMM_CONNECTED, 1);
}

// Moves what one side has to the other; false when the link ended.
bool Carry(int from, int to)
{
    char buffer[4096];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        return false;
    }
    ssize_t done = 0;
    while (n > 0 && done < n) {
        const ssize_t written = ::write(to, buffer + done, size_t(n - done));
        if (written < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                pollfd p{to, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return to != from; // a failed write to the terminal keeps the link
        }
        done += written;
    }
    return true;
}

void BridgeStep()
{
    std::vector<pollfd> fds;
    {
        std::lock_guard guard(g_lock);
        fds.push_back({g_state.wake[0], POLLIN, 0});
        for (const auto& entry : g_state.ports) {
            const Port& port = entry.second;
            if (port.listenFd >= 0) {
                fds.push_back({port.listenFd, POLLIN, 0});
            }
            if (port.link >= 0) {
                fds.push_back({port.link, POLLIN, 0});
            }
            if (port.master >= 0) {
                fds.push_back({port.master, POLLIN, 0});
            }
        }
    }
    if (::poll(fds.data(), fds.size(), 1000) <= 0) {
        return;
    }
    std::lock_guard guard(g_lock);
    if (fds[0].revents & POLLIN) {
        char drain[64];
        while (::read(g_state.wake[0], drain, sizeof drain) > 0) {
        }
    }
    auto ready = [&fds](int fd) {
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].fd == fd && fds[i].revents != 0) {
                return true;
            }
        }
        return false;
    };
    for (auto& entry : g_state.ports) {
        Port& port = entry.second;
        if (port.listenFd >= 0 && ready(port.listenFd)) {
            AcceptPhone(entry.first, port);
        }
        if (port.link >= 0 && ready(port.link) && !Carry(port.link, port.master)) {
            DropLink(entry.first, port);
        }
        if (port.master >= 0 && ready(port.master)) {
            if (port.link >= 0) {
                if (!Carry(port.master, port.link)) {
                    DropLink(entry.first, port);
                }
            } else {
                char discard[4096];
                [[maybe_unused]] const ssize_t n = ::read(port.master, discard, sizeof discard); // no radio link: lost
            }
        }
    }
}

void BridgeMain()
{
    for (;;) {
        {
            std::lock_guard guard(g_lock);
            if (g_state.stopBridge) {
                return;
            }
        }
        BridgeStep();
    }
}

struct Loader {
    Loader()
    {
        g_state.config = ParseConfig(std::getenv("LUMATRA_SIM_BT_LOCAL"), std::getenv("LUMATRA_SIM_BT_LISTEN"),
                                     std::getenv("LUMATRA_SIM_BT_PHONES"), std::getenv("LUMATRA_SIM_VNDBT"));
        g_state.moduleOn = g_state.config.moduleOn;
        ResetPorts();
    }
} g_loader;

std::vector<uint8_t> ServiceSearchResult(const Address& address)
{
    const std::string text = AddressText(address);
    // Attribute 0x0004: (L2CAP), (RFCOMM, channel).
    std::vector<uint8_t> result = {0x35, 0x13, 0x35, 0x11, 0x09, 0x00, 0x04, 0x35, 0x0C, 0x35, 0x03,
                                   0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, kPhoneChannel};
    if (g_state.config.noChannel.count(text)) {
        result = {0x35, 0x0A, 0x35, 0x08, 0x09, 0x00, 0x04, 0x35, 0x03, 0x19, 0x01, 0x00};
    } else if (g_state.config.cutChannel.count(text)) {
        result.pop_back(); // ends with the channel's header
    }
    return result;
}

} // namespace

// ---------------------------------------------------------------- test controls

EXPORT void SimVndBtConfigure(const char* local, const char* listen, const char* phones, const char* vendor)
{
    std::lock_guard guard(g_lock);
    g_state.config = ParseConfig(local, listen, phones, vendor);
    g_state.moduleOn = g_state.config.moduleOn;
    g_state.calls.clear();
    g_state.channels.clear();
    g_state.records.clear();
    g_state.boundListenPort = 0;
    ResetPorts();
}

// Switches the module; the event goes to the registered window.
EXPORT void SimVndBtSetModule(int on)
{
    std::lock_guard guard(g_lock);
    g_state.moduleOn = on != 0;
    if (!g_state.moduleOn) {
        for (auto& entry : g_state.ports) {
            DropLink(entry.first, entry.second);
        }
    }
    PostEvent(VNDBTAPI_EVENT_BTMODULE_STATE, g_state.moduleOn ? 1 : 0);
}

// Sends an event of any kind to the registered window.
EXPORT void SimVndBtPostEvent(uint32_t kind, uint32_t value)
{
    std::lock_guard guard(g_lock);
    PostEvent(kind, value);
}

EXPORT int SimVndBtCallCount(const char* name)
{
    std::lock_guard guard(g_lock);
    auto it = g_state.calls.find(name);
    return it == g_state.calls.end() ? 0 : it->second;
}

// The creator of a port ("" when it does not exist).
EXPORT void SimVndBtPortCreator(const char* portName, char* buffer, uint32_t size)
{
    std::lock_guard guard(g_lock);
    auto it = g_state.ports.find(portName);
    if (size > 0) {
        std::snprintf(buffer, size, "%s", it == g_state.ports.end() ? "" : it->second.creator.c_str());
    }
}

EXPORT int SimVndBtChannelsInUse(void)
{
    std::lock_guard guard(g_lock);
    return static_cast<int>(g_state.channels.size());
}

EXPORT int SimVndBtRecordCount(void)
{
    std::lock_guard guard(g_lock);
    return static_cast<int>(g_state.records.size());
}

EXPORT int SimVndBtListenPort(void)
{
    std::lock_guard guard(g_lock);
    return g_state.boundListenPort;
}

// ---------------------------------------------------------------- the API

EXPORT uint32_t BtGetApiVersion(void)
{
    return VNDBTAPI_VERSION;
}

EXPORT void* BtMemAlloc(uint32_t size)
{
    return std::calloc(1, size == 0 ? 1 : size);
}

EXPORT void BtMemFree(void* block)
{
    std::free(block);
}

EXPORT int32_t BtOpenAPI(VndBtWindow window, const char* appName, VndBtPostFn post, void* context, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtOpenAPI", status)) {
        return 0;
    }
    if (g_state.open) {
        return Fail(status, VNDBTAPI_ERROR_IN_USE);
    }
    if (window == 0 || appName == nullptr || post == nullptr || ::pipe2(g_state.wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    g_state.open = true;
    g_state.appName = appName;
    g_state.post = post;
    g_state.context = context;
    g_state.stopBridge = false;
    g_state.bridge = std::thread(BridgeMain);
    return 1;
}

EXPORT int32_t BtCloseAPI(int32_t* status)
{
    std::thread bridge;
    {
        std::lock_guard guard(g_lock);
        if (!Enter("BtCloseAPI", status)) {
            return 0;
        }
        if (!g_state.open) {
            return Fail(status, VNDBTAPI_ERROR_NOT_OPEN);
        }
        // The caller's links end; its ports stay, as the stack's ports do.
        for (auto& entry : g_state.ports) {
            CloseFd(&entry.second.link);
            CloseFd(&entry.second.listenFd);
        }
        g_state.watches.clear();
        g_state.open = false;
        g_state.post = nullptr;
        g_state.eventWindow = 0;
        g_state.stopBridge = true;
        WakeBridge();
        bridge = std::move(g_state.bridge);
    }
    if (bridge.joinable()) {
        bridge.join();
    }
    std::lock_guard guard(g_lock);
    CloseFd(&g_state.wake[0]);
    CloseFd(&g_state.wake[1]);
    return 1;
}

EXPORT int32_t BtNotifyEvent(uint32_t kinds, VndBtWindow window, uint32_t message, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtNotifyEvent", status)) {
        return 0;
    }
    if (!g_state.open) {
        return Fail(status, VNDBTAPI_ERROR_NOT_OPEN);
    }
    if (kinds == 0 || window == 0) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    g_state.eventWindow = window;
    g_state.eventMessage = message;
    // The first report of the module's state follows the registration.
    PostEvent(VNDBTAPI_EVENT_BTMODULE_STATE, g_state.moduleOn ? 1 : 0);
    return 1;
}

EXPORT int32_t BtGetLocalInfo2(VndBtLocalInfo* info, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtGetLocalInfo2", status)) {
        return 0;
    }
    if (!g_state.open || info == nullptr) {
        return Fail(status, VNDBTAPI_ERROR_NOT_OPEN);
    }
    if (!g_state.moduleOn || !g_state.config.hasLocal) {
        return Fail(status, VNDBTAPI_ERROR_MODULE_OFF);
    }
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->address, g_state.config.localAddress.data(), 6);
    return 1;
}

EXPORT int32_t BtGetLocalDeviceName(char* buffer, uint32_t size, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtGetLocalDeviceName", status)) {
        return 0;
    }
    if (!g_state.open || buffer == nullptr || size == 0) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    if (!g_state.config.hasLocal) {
        return Fail(status, VNDBTAPI_ERROR_MODULE_OFF);
    }
    std::snprintf(buffer, size, "%s", g_state.config.localName.c_str());
    return 1;
}

EXPORT int32_t BtDiscoverRemoteDevice2(uint32_t flags, VndBtWindow window, uint32_t message, VndBtRequestBlock* block,
                                       int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtDiscoverRemoteDevice2", status)) {
        return 0;
    }
    if (!g_state.open || block == nullptr || window == 0 || flags == 0) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    if (!g_state.moduleOn) {
        return Fail(status, VNDBTAPI_ERROR_MODULE_OFF);
    }
    const auto& phones = g_state.config.phones;
    const uint32_t count = static_cast<uint32_t>(phones.size());
    const uint32_t length = 4 + count * VNDBTAPI_DEVICE_ENTRY_SIZE;
    auto* result = static_cast<uint8_t*>(BtMemAlloc(length));
    std::memcpy(result, &count, 4);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* entry = result + 4 + i * VNDBTAPI_DEVICE_ENTRY_SIZE;
        const uint32_t deviceFlags = g_state.config.hidden.count(AddressText(phones[i].address)) ? 0x01000000u
                                     : phones[i].paired                                        ? 0x80000000u
                                                                                               : 0x08000000u;
        std::memcpy(entry + VNDBTAPI_DEVICE_FLAGS_OFFSET, &deviceFlags, 4);
        std::memcpy(entry + VNDBTAPI_DEVICE_ADDRESS_OFFSET, phones[i].address.data(), 6);
        std::memcpy(entry + VNDBTAPI_DEVICE_CLASS_OFFSET, &phones[i].classOfDevice, 4);
        std::snprintf(reinterpret_cast<char*>(entry + VNDBTAPI_DEVICE_NAME_OFFSET),
                      VNDBTAPI_DEVICE_ENTRY_SIZE - VNDBTAPI_DEVICE_NAME_OFFSET, "%s", phones[i].name.c_str());
    }
    block->status = VNDBTAPI_OK;
    block->result = result;
    block->resultLength = length;
    Post(window, message, VNDBTAPI_NM_DISCOVERDEVICE_START, block);
    Post(window, message, VNDBTAPI_NM_DISCOVERDEVICE_FOUND, block);
    Post(window, message, VNDBTAPI_NM_DISCOVERDEVICE_END, block);
    return 1;
}

EXPORT int32_t BtCancelDiscoverRemoteDevice(int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtCancelDiscoverRemoteDevice", status)) {
        return 0;
    }
    return g_state.open ? 1 : Fail(status, VNDBTAPI_ERROR_NOT_OPEN);
}

EXPORT int32_t BtDiscoverRemoteName(VndBtWindow window, uint32_t message, VndBtNameBlock* block, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtDiscoverRemoteName", status)) {
        return 0;
    }
    if (!g_state.open || block == nullptr || window == 0) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    const Address address(block->address, block->address + 6);
    const Phone* phone = FindPhone(address);
    Post(window, message, VNDBTAPI_NM_DISCOVERNAME_START, block);
    if (phone == nullptr || !g_state.moduleOn) {
        block->status = VNDBTAPI_ERROR_NOT_FOUND;
        Post(window, message, VNDBTAPI_NM_DISCOVERNAME_ERROR, block);
    } else {
        block->status = VNDBTAPI_OK;
        std::string name = phone->name;
        if (g_state.config.longName.count(AddressText(address))) {
            name.append(400, 'x'); // longer than the field: it fills it without a terminator
        }
        std::memcpy(block->name, name.data(), std::min(name.size() + 1, sizeof block->name));
        Post(window, message, VNDBTAPI_NM_DISCOVERNAME_FOUND, block);
    }
    Post(window, message, VNDBTAPI_NM_DISCOVERNAME_END, block);
    return 1;
}

EXPORT int32_t BtConnectSDP(const uint8_t address[6], VndBtWindow window, uint32_t message, VndBtRequestBlock* block,
                            uint32_t* connection, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtConnectSDP", status)) {
        return 0;
    }
    if (!g_state.open || address == nullptr || block == nullptr || connection == nullptr || window == 0) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    if (!g_state.moduleOn) {
        return Fail(status, VNDBTAPI_ERROR_MODULE_OFF);
    }
    const Address device(address, address + 6);
    Post(window, message, VNDBTAPI_NM_CONNECTSDP_START, block);
    if (FindPhone(device) == nullptr) {
        block->status = VNDBTAPI_ERROR_NOT_FOUND;
        Post(window, message, VNDBTAPI_NM_CONNECTSDP_ERROR, block);
    } else {
        *connection = g_state.nextSdp++;
        g_state.sdpConnections[*connection] = device;
        block->status = VNDBTAPI_OK;
        Post(window, message, VNDBTAPI_NM_CONNECTSDP_CONNECTED, block);
    }
    Post(window, message, VNDBTAPI_NM_CONNECTSDP_END, block);
    return 1;
}

EXPORT int32_t BtDisconnectSDP(uint32_t connection, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtDisconnectSDP", status)) {
        return 0;
    }
    return g_state.sdpConnections.erase(connection) ? 1 : Fail(status, VNDBTAPI_ERROR_NOT_FOUND);
}

EXPORT int32_t BtServiceSearchAttribute2(uint32_t connection, const uint8_t* pattern, uint32_t patternLength,
                                         const uint8_t* attributes, uint32_t attributesLength, VndBtWindow window,
                                         uint32_t message, VndBtRequestBlock* block, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtServiceSearchAttribute2", status)) {
        return 0;
    }
    auto it = g_state.sdpConnections.find(connection);
    if (!g_state.open || pattern == nullptr || patternLength == 0 || attributes == nullptr ||
        attributesLength == 0 || block == nullptr || window == 0 || it == g_state.sdpConnections.end()) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    const std::vector<uint8_t> result = ServiceSearchResult(it->second);
    block->status = VNDBTAPI_OK;
    block->resultLength = static_cast<uint32_t>(result.size());
    block->result = static_cast<uint8_t*>(BtMemAlloc(block->resultLength));
    std::memcpy(block->result, result.data(), result.size());
    Post(window, message, VNDBTAPI_NM_SSA_START, block);
    Post(window, message, VNDBTAPI_NM_SSA_RESULT, block);
    Post(window, message, VNDBTAPI_NM_SSA_END, block);
    return 1;
}

EXPORT int32_t BtAddServiceRecord(const uint8_t address[6], uint32_t length, const uint8_t* record, uint32_t* handle,
                                  int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtAddServiceRecord", status)) {
        return 0;
    }
    if (!g_state.open || address == nullptr || record == nullptr || length < 3 || handle == nullptr) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    *handle = g_state.nextRecord++;
    g_state.records[*handle].assign(record, record + length);
    return 1;
}

EXPORT int32_t BtRemoveServiceRecord(uint32_t handle, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtRemoveServiceRecord", status)) {
        return 0;
    }
    return g_state.records.erase(handle) ? 1 : Fail(status, VNDBTAPI_ERROR_NOT_FOUND);
}

EXPORT int32_t BtAssignSCN(uint8_t* channel, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtAssignSCN", status)) {
        return 0;
    }
    if (!g_state.open || channel == nullptr) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    for (uint8_t candidate = 1; candidate <= 30; ++candidate) {
        if (g_state.channels.insert(candidate).second) {
            *channel = candidate;
            return 1;
        }
    }
    return Fail(status, VNDBTAPI_ERROR_NO_RESOURCE);
}

EXPORT int32_t BtFreeSCN(uint8_t channel, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtFreeSCN", status)) {
        return 0;
    }
    return g_state.channels.erase(channel) ? 1 : Fail(status, VNDBTAPI_ERROR_NOT_FOUND);
}

EXPORT int32_t BtCreateCOMM(const char* portName, uint8_t channel, uint32_t flags, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtCreateCOMM", status)) {
        return 0;
    }
    const int number = portName ? PortNumber(portName) : 0;
    if (!g_state.open || number == 0 || flags == 0) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    if (!g_state.moduleOn) {
        return Fail(status, VNDBTAPI_ERROR_MODULE_OFF);
    }
    auto it = g_state.ports.find(portName);
    if (it != g_state.ports.end() && it->second.creator != g_state.appName) {
        return Fail(status, VNDBTAPI_ERROR_IN_USE);
    }
    if (it == g_state.ports.end()) {
        Port port;
        port.creator = g_state.appName;
        if (!MakeTerminal(&port)) {
            return Fail(status, VNDBTAPI_ERROR_NO_RESOURCE);
        }
        it = g_state.ports.emplace(portName, port).first;
    }
    // Created anew, or re-created on a port of the caller's: on the channel given.
    Port& port = it->second;
    DropLink(portName, port);
    CloseFd(&port.listenFd);
    port.channel = channel;
    if (channel != 0) {
        OpenListener(port);
    }
    PostEvent(VNDBTAPI_EVENT_COMMPORT, uint32_t(number));
    return 1;
}

EXPORT int32_t BtDestroyCOMM(const char* portName, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtDestroyCOMM", status)) {
        return 0;
    }
    if (!g_state.open || portName == nullptr || g_state.ports.count(portName) == 0) {
        return Fail(status, VNDBTAPI_ERROR_NOT_FOUND);
    }
    DestroyPort(portName);
    return 1;
}

EXPORT int32_t BtConnectCOMM2(const char* portName, const uint8_t address[6], uint8_t channel, uint32_t mode,
                              VndBtWindow window, uint32_t message, VndBtRequestBlock* block, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtConnectCOMM2", status)) {
        return 0;
    }
    auto it = portName ? g_state.ports.find(portName) : g_state.ports.end();
    if (!g_state.open || it == g_state.ports.end() || address == nullptr || channel == 0 || mode == 0 ||
        block == nullptr || window == 0 || it->second.creator != g_state.appName) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    Port& port = it->second;
    const Address device(address, address + 6);
    const Phone* phone = FindPhone(device);
    Post(window, message, VNDBTAPI_NM_CONNECTCOMM_START, block);
    block->status = VNDBTAPI_ERROR_CONNECT;
    if (phone != nullptr && g_state.moduleOn && channel == kPhoneChannel && port.link < 0) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(phone->port);
        if (fd >= 0 && ::inet_pton(AF_INET, phone->host.c_str(), &to.sin_addr) == 1 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            port.link = fd;
            port.remote = device;
            block->status = VNDBTAPI_OK;
            Post(window, message, VNDBTAPI_NM_CONNECTCOMM_CONNECTED, block);
            WakeBridge();
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    Post(window, message, VNDBTAPI_NM_CONNECTCOMM_END, block);
    return 1;
}

EXPORT int32_t BtDisconnectCOMM(const char* portName, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtDisconnectCOMM", status)) {
        return 0;
    }
    auto it = portName ? g_state.ports.find(portName) : g_state.ports.end();
    if (!g_state.open || it == g_state.ports.end()) {
        return Fail(status, VNDBTAPI_ERROR_NOT_FOUND);
    }
    DropLink(portName, it->second);
    return 1;
}

EXPORT int32_t BtNotifyCOMM(VndBtWindow window, uint32_t message, VndBtNotifyBlock* block, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtNotifyCOMM", status)) {
        return 0;
    }
    if (!g_state.open || block == nullptr || window == 0 || (block->mode != 1 && block->mode != 2) ||
        ::strnlen(block->portName, sizeof block->portName) == sizeof block->portName ||
        g_state.ports.count(block->portName) == 0) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    g_state.watches.push_back({window, message, block});
    Post(window, message, VNDBTAPI_NM_NOTIFYCOMM_START, block);
    return 1;
}

EXPORT int32_t BtGetCOMMCreatorName2(const char* portName, char** creator, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtGetCOMMCreatorName2", status)) {
        return 0;
    }
    if (portName == nullptr || creator == nullptr) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    auto it = g_state.ports.find(portName);
    if (it == g_state.ports.end()) {
        return Fail(status, VNDBTAPI_ERROR_NOT_FOUND);
    }
    *creator = static_cast<char*>(BtMemAlloc(static_cast<uint32_t>(it->second.creator.size() + 1)));
    std::memcpy(*creator, it->second.creator.c_str(), it->second.creator.size() + 1);
    return 1;
}

EXPORT int32_t BtGetCOMMDevice(const char* portName, char* path, uint32_t size, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtGetCOMMDevice", status)) {
        return 0;
    }
    auto it = portName ? g_state.ports.find(portName) : g_state.ports.end();
    if (it == g_state.ports.end() || path == nullptr || size <= it->second.device.size()) {
        return Fail(status, VNDBTAPI_ERROR_NOT_FOUND);
    }
    std::memcpy(path, it->second.device.c_str(), it->second.device.size() + 1);
    return 1;
}

EXPORT int32_t BtGetCOMMRemoteAddress(const char* portName, uint8_t address[6], int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtGetCOMMRemoteAddress", status)) {
        return 0;
    }
    auto it = portName ? g_state.ports.find(portName) : g_state.ports.end();
    if (it == g_state.ports.end() || address == nullptr) {
        return Fail(status, VNDBTAPI_ERROR_NOT_FOUND);
    }
    std::memcpy(address, it->second.remote.data(), 6);
    return 1;
}
