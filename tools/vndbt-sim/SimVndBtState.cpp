// The simulated vendor Bluetooth stack's state: configuration, ports, port
// watches and the bridge thread.
#include "SimVndBt.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace vndbtsim {

// g_lock guards g_state: the bridge thread takes it around each step, and the helpers in the
// "under g_lock" section expect the caller to hold it.
std::mutex g_lock;
State g_state;

// ---------------------------------------------------------------- parsing

std::vector<std::string> Split(const std::string& text, char separator)
{
    // Only spaces are trimmed, not tabs. Example: "a; b;" split on ';' gives "a", "b" and a final
    // "" because the loop runs while at equals the size. An empty text gives one empty part.
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= text.size()) {
        // When no separator is left, find returns npos and min clamps it to the size, so the last
        // part runs to the end of the text.
        const size_t end = std::min(text.find(separator, at), text.size());
        std::string part = text.substr(at, end - at);
        const size_t first = part.find_first_not_of(' ');
        const size_t last = part.find_last_not_of(' ');
        // A part made only of spaces becomes an empty string rather than being dropped.
        parts.push_back(first == std::string::npos ? std::string() : part.substr(first, last - first + 1));
        at = end + 1;
    }
    return parts;
}

bool ParseAddress(const std::string& text, Address* address)
{
    unsigned b[6];
    // Needs exactly 17 characters and six hex fields, so "AA:BB:CC:DD:EE:FF" parses but the
    // 16-character "A:BB:CC:DD:EE:FF" is rejected.
    if (text.size() != 17 || std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4],
                                         &b[5]) != 6) {
        return false;
    }
    address->assign(b, b + 6);
    return true;
}

std::string AddressText(const Address& address)
{
    // 17 characters plus the terminator. The output is uppercase hex, and the address must hold at
    // least six bytes.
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
    // Each ';' entry is space-separated: address, host:port, name, hex class of device, and an
    // optional fifth word. An entry that fails any of the first three checks is skipped without
    // notice.
    for (const std::string& entry : Split(text, ';')) {
        const std::vector<std::string> words = Split(entry, ' ');
        Phone phone;
        if (words.size() < 4 || !ParseAddress(words[0], &phone.address) ||
            !ParseEndpoint(words[1], &phone.host, &phone.port)) {
            continue;
        }
        phone.name = words[2];
        // Parsed as hex, so "5A020C" becomes 0x5A020C.
        phone.classOfDevice = static_cast<uint32_t>(std::strtoul(words[3].c_str(), nullptr, 16));
        // Any fifth word other than exactly "unpaired", or no fifth word, leaves the phone paired.
        phone.paired = !(words.size() > 4 && words[4] == "unpaired");
        config->phones.push_back(phone);
    }
}

void ParseVendor(const std::string& text, Config* config)
{
    // Items without '=' and unknown keys are ignored, and a repeated key applies again.
    for (const std::string& item : Split(text, ';')) {
        const size_t equals = item.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = item.substr(0, equals);
        const std::string value = item.substr(equals + 1);
        if (key == "module") {
            // Any value other than "off", including an empty one, turns the module on.
            config->moduleOn = value != "off";
        } else if (key == "taken" || key == "stale") {
            // "taken=3,4" gives COM3 and COM4 the creator kOtherApp. "stale=5:tool" gives COM5 the
            // creator "tool". Numbers go through atoi, and a later item for the same number
            // overwrites the earlier one.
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
            // Each of these keys adds its single value to its set. The values are compared later
            // as exact address text.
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
    // Any argument may be null. local and listen are also skipped when empty.
    Config config;
    if (local && *local) {
        const std::vector<std::string> words = Split(local, ' ');
        // hasLocal is set only when there are at least two words and the first is a valid address.
        if (words.size() >= 2 && ParseAddress(words[0], &config.localAddress)) {
            config.hasLocal = true;
            config.localName = words[1];
        }
    }
    if (listen && *listen) {
        // If the endpoint is rejected, hasListen stays false, but host and port may already hold
        // partly parsed values.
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
    // The first match wins. The pointer refers into config.phones and stays usable only while that
    // vector is unchanged.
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
    // The call is counted and the status reset to OK before the failure check, so calls told to
    // fail are still counted.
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

// Always returns 0 so callers can write return Fail(status, code) in one step.
int32_t Fail(int32_t* status, int32_t value)
{
    if (status) {
        *status = value;
    }
    return 0;
}

void Post(VndBtWindow window, uint32_t message, uint64_t code, const void* block)
{
    // Nothing is delivered without a callback or while not open. The block pointer travels as a
    // 64-bit integer.
    if (g_state.post && g_state.open) {
        g_state.post(g_state.context, window, message, code, reinterpret_cast<uint64_t>(block));
    }
}

void PostEvent(uint32_t kind, uint32_t value)
{
    if (g_state.eventWindow != 0) {
        // kind goes into bits 16 and up of the code, e.g. kind 2 becomes 0x20000. value is passed
        // in the block argument as an integer, not a pointer.
        Post(g_state.eventWindow, g_state.eventMessage, uint64_t(kind) << 16, reinterpret_cast<const void*>(uintptr_t(value)));
    }
}

void WakeBridge()
{
    // BridgeStep polls wake[0] and drains it, so one byte here ends its indefinite wait and makes
    // it rebuild its descriptor list. A negative descriptor means there is nothing to wake.
    if (g_state.wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_state.wake[1], &byte, 1);
    }
}

void CloseFd(int* fd)
{
    // Setting -1 makes a second close of the same field do nothing.
    if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
    }
}

int PortNumber(const std::string& name)
{
    // "COM7" gives 7. "COM", "COM0", "COM256" and "COMx" give 0. atoi stops at a non-digit, so
    // "COM7x" gives 7.
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0) {
        return 0;
    }
    const int number = std::atoi(name.c_str() + 3);
    return number > 0 && number < 256 ? number : 0;
}

bool MakeTerminal(Port* port)
{
    // The master is non-blocking so the bridge thread's reads never stall.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0) {
        return false;
    }
    char name[128];
    // On any failure the master is closed and the port is left untouched.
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
    // If the settings cannot be read, the line keeps its defaults and the port is still made.
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    // The port now owns both descriptors. DestroyPort and ResetPorts close them.
    port->master = master;
    port->slaveHold = slave;
    port->device = name;
    return true;
}

// Tells the watches of a port that it was connected or disconnected; a watch
// reports once and ends.
void NotifyWatches(const std::string& portName, uint32_t code, uint32_t mode)
{
    // The list is rebuilt instead of erased in place. Callers pass mode 1 with CONNECTED and mode
    // 2 with DISCONNECTED, so a watch hears only the change it waits for. It is removed even if
    // Post delivers nothing.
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
        // An empty name ends every watch on every port. Only END is posted, and the block's status
        // is left as it was.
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
    // Does nothing without a link, so no second DISCONNECTED is sent. The remote address becomes
    // six zero bytes, and the wake stops the bridge polling the closed descriptor.
    if (port.link >= 0) {
        CloseFd(&port.link);
        port.remote.assign(6, 0);
        NotifyWatches(name, VNDBTAPI_NM_NOTIFYCOMM_DISCONNECTED, 2);
        WakeBridge();
    }
}

void OpenListener(Port& port)
{
    // One listener per port, and none without a listen configuration. Any failure leaves the port
    // without a listener and no error.
    if (port.listenFd >= 0 || !g_state.config.hasListen) {
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    // SO_REUSEADDR lets the address be bound again while older connections linger in TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(g_state.config.listenPort);
    // inet_pton accepts only numeric IPv4 text, so a name such as "localhost" fails. The backlog
    // is 4.
    if (::inet_pton(AF_INET, g_state.config.listenHost.c_str(), &address.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    // With listenPort 0 the system picks a free port. getsockname reads it back into
    // boundListenPort, which holds the last bound listener's port.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    g_state.boundListenPort = ntohs(address.sin_port);
    port.listenFd = fd;
    WakeBridge();
}

bool ChannelPublished(uint8_t channel)
{
    // The same four bytes that ServiceSearchResult places before the channel byte. Only the first
    // occurrence in each record is checked, and at + 4 < end ensures the following byte exists.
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

// The link is dropped first so watches get DISCONNECTED before the rest are ended. The number is
// taken before erase, since name may refer to the erased key.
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
    // The event value holds the port number in its low bits with bit 16 set. A name that is not
    // COMn gives number 0.
    PostEvent(VNDBTAPI_EVENT_COMMPORT, uint32_t(number) | 0x10000u);
    WakeBridge();
}

void ResetPorts()
{
    // Unlike DestroyPort, this closes everything with no notifications, watch ends or events. It
    // then rebuilds one terminal per preset, e.g. preset 3 becomes "COM3". A preset whose terminal
    // fails is left out.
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
    // The listener is non-blocking, so a readiness report with no pending connection just returns.
    const int fd = ::accept4(port.listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // A phone finds the port only through a published record; one link at a time.
    if (port.link >= 0 || !g_state.moduleOn || !ChannelPublished(port.channel)) {
        ::close(fd);
        return;
    }
    // A host not found among the phones is still linked, with a remote address of six zero bytes.
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
    const Phone* phone = FindPhoneByHost(host);
    port.link = fd;
    port.remote = phone ? phone->address : Address(6, 0);
    // Watches waiting with mode 1 get CONNECTED and then END.
    NotifyWatches(name, VNDBTAPI_NM_NOTIFYCOMM_CONNECTED, 1);
}

// Moves what one side has to the other; false when the link ended.
bool Carry(int from, int to)
{
    // One read of up to 4096 bytes per call. A read that would block or was interrupted counts as
    // a live link with nothing moved.
    char buffer[4096];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        return false;
    }
    ssize_t done = 0;
    while (n > 0 && done < n) {
        // When the destination is full, waits up to 100 ms for POLLOUT and retries, so all n bytes
        // are written before returning.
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
    // The list is built under the lock, but the lock is released for poll. API calls may change
    // ports meanwhile and use WakeBridge to end the wait. fds[0] is always the wake descriptor.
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
    // Every change of the ports wakes the wait: nothing is polled while idle.
    if (::poll(fds.data(), fds.size(), -1) <= 0) {
        // A poll error or interruption just returns, and BridgeMain calls again.
        return;
    }
    // Ports may have changed since the list was built, so readiness is looked up by descriptor
    // (ready) rather than by index.
    std::lock_guard guard(g_lock);
    if (fds[0].revents & POLLIN) {
        char drain[64];
        // Reads until nothing is left, so several wakes collapse into one pass.
        while (::read(g_state.wake[0], drain, sizeof drain) > 0) {
        }
    }
    // Index 0 is skipped. Any revents counts, including hang-up or error, so a closed link is
    // read, returns 0 and is dropped.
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
        // port.link is checked again because DropLink just above may have set it to -1.
        if (port.master >= 0 && ready(port.master)) {
            if (port.link >= 0) {
                if (!Carry(port.master, port.link)) {
                    DropLink(entry.first, port);
                }
            } else {
                char discard[4096];
                // Terminal output with no radio link is read and discarded so it does not keep the
                // master ready.
                [[maybe_unused]] const ssize_t n = ::read(port.master, discard, sizeof discard); // no radio link: lost
            }
        }
    }
}

void BridgeMain()
{
    // stopBridge is checked once per step. Because poll waits with no timeout, setting it must be
    // followed by WakeBridge for the thread to end.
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

// A static object, so this runs at library load without taking g_lock. g_state is defined earlier
// in this file and is already constructed. moduleOn is copied so it can change later without
// touching the configuration.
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
    // Configuration sets are matched against uppercase colon text as AddressText writes it, so
    // lowercase entries never match.
    const std::string text = AddressText(address);
    // Attribute 0x0004: (L2CAP), (RFCOMM, channel).
    std::vector<uint8_t> result = {0x35, 0x13, 0x35, 0x11, 0x09, 0x00, 0x04, 0x35, 0x0C, 0x35, 0x03,
                                   0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, kPhoneChannel};
    // For a nochannel address the whole reply is replaced by a shorter fixed list without the
    // channel part.
    if (g_state.config.noChannel.count(text)) {
        result = {0x35, 0x0A, 0x35, 0x08, 0x09, 0x00, 0x04, 0x35, 0x03, 0x19, 0x01, 0x00};
    } else if (g_state.config.cutChannel.count(text)) {
        // For a cutchannel address only the last byte, kPhoneChannel, is removed.
        result.pop_back(); // ends with the channel's header
    }
    return result;
}


} // namespace vndbtsim
