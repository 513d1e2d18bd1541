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
#include "SimVndBt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// extern "C" keeps the exported names unmangled, so the program can find BtOpenAPI and the test
// controls by their plain C names; default visibility keeps them exported even when the library is
// built with hidden symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

using namespace vndbtsim;

// ---------------------------------------------------------------- test controls

EXPORT void SimVndBtConfigure(const char* local, const char* listen, const char* phones, const char* vendor)
{
    // Like every export, this holds g_lock, so a new configuration never lands halfway through an
    // API call or a step of the bridge thread, which takes the same lock.
    std::lock_guard guard(g_lock);
    g_state.config = ParseConfig(local, listen, phones, vendor);
    // The live module state starts from the configured one. SimVndBtSetModule changes only this
    // copy, so the next SimVndBtConfigure brings back the configured value.
    g_state.moduleOn = g_state.config.moduleOn;
    // Clearing the counts makes SimVndBtCallCount count from this configuration on, and clearing
    // channels and records lets each test start with none assigned or published.
    g_state.calls.clear();
    g_state.channels.clear();
    g_state.records.clear();
    g_state.boundListenPort = 0;
    ResetPorts();
    // Wakes the bridge thread so it does not keep waiting on the ports as they were before the
    // reset.
    WakeBridge();
}

// Switches the module; the event goes to the registered window.
EXPORT void SimVndBtSetModule(int on)
{
    std::lock_guard guard(g_lock);
    g_state.moduleOn = on != 0;
    // Switching off drops the link of every port but keeps the ports. Switching on restores
    // nothing, so links must be connected again. The event is posted either way, even when the
    // state did not change.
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
    // Lets a test inject events the simulated stack would not raise by itself.
    std::lock_guard guard(g_lock);
    PostEvent(kind, value);
}

EXPORT int SimVndBtCallCount(const char* name)
{
    std::lock_guard guard(g_lock);
    // find rather than operator[], so asking about a function that was never called reads 0
    // without adding an entry. Counts include calls that Enter turned into failures.
    auto it = g_state.calls.find(name);
    return it == g_state.calls.end() ? 0 : it->second;
}

// The creator of a port ("" when it does not exist).
EXPORT void SimVndBtPortCreator(const char* portName, char* buffer, uint32_t size)
{
    std::lock_guard guard(g_lock);
    auto it = g_state.ports.find(portName);
    // A size of 0 writes nothing. Otherwise snprintf truncates and always terminates, so size 4
    // with creator "OtherApp" gives "Oth".
    if (size > 0) {
        std::snprintf(buffer, size, "%s", it == g_state.ports.end() ? "" : it->second.creator.c_str());
    }
}

EXPORT int SimVndBtChannelsInUse(void)
{
    std::lock_guard guard(g_lock);
    // The channels assigned by BtAssignSCN and not yet freed, which lets a test check that every
    // channel was given back.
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
    // SimVndBtConfigure resets this to 0.
    return g_state.boundListenPort;
}

// ---------------------------------------------------------------- the API

EXPORT uint32_t BtGetApiVersion(void)
{
    return VNDBTAPI_VERSION;
}

EXPORT void* BtMemAlloc(uint32_t size)
{
    // The block is zero-filled. A size of 0 is raised to 1 so that every request gets a real block
    // for BtMemFree. Discovery, service search and BtGetCOMMCreatorName2 hand their results out in
    // such blocks.
    return std::calloc(1, size == 0 ? 1 : size);
}

EXPORT void BtMemFree(void* block)
{
    std::free(block);
}

EXPORT int32_t BtOpenAPI(VndBtWindow window, const char* appName, VndBtPostFn post, void* context, int32_t* status)
{
    std::lock_guard guard(g_lock);
    // Enter runs first, so a function listed in fail= returns 0 before it checks or changes any
    // state.
    if (!Enter("BtOpenAPI", status)) {
        return 0;
    }
    // Only one open at a time: a second BtOpenAPI without BtCloseAPI fails, even from the same
    // application.
    if (g_state.open) {
        return Fail(status, VNDBTAPI_ERROR_IN_USE);
    }
    // Because of short-circuit evaluation, the wake pipe is made only when the parameters are
    // good. The pipe is non-blocking, so a write or a drain never stalls, and close-on-exec, so
    // child processes do not inherit it.
    if (window == 0 || appName == nullptr || post == nullptr || ::pipe2(g_state.wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    g_state.open = true;
    g_state.appName = appName;
    g_state.post = post;
    g_state.context = context;
    g_state.stopBridge = false;
    // The thread starts while g_lock is held. Since BridgeMain takes g_lock itself, it cannot see
    // the state until this call returns.
    g_state.bridge = std::thread(BridgeMain);
    return 1;
}

EXPORT int32_t BtCloseAPI(int32_t* status)
{
    // The thread is moved out under the lock and joined without it. Joining while holding g_lock
    // would deadlock, because the bridge needs the lock to reach its exit.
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
            // Closing the listeners too means no phone is taken while the API is closed.
            CloseFd(&entry.second.listenFd);
        }
        // Forgetting the watches means no later post refers to notify blocks the caller may free
        // after closing.
        g_state.watches.clear();
        g_state.open = false;
        g_state.post = nullptr;
        g_state.eventWindow = 0;
        // stopBridge is set before the wake so the woken thread sees it and leaves.
        g_state.stopBridge = true;
        WakeBridge();
        bridge = std::move(g_state.bridge);
    }
    if (bridge.joinable()) {
        bridge.join();
    }
    std::lock_guard guard(g_lock);
    // The wake pipe is closed only after the join, because the bridge thread reads it until it
    // exits.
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
    // kinds must be nonzero but is not stored, so events of every kind go to the window. A second
    // registration replaces the window and the message.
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
    // A switched-off module and a missing LUMATRA_SIM_BT_LOCAL give the same MODULE_OFF.
    if (!g_state.moduleOn || !g_state.config.hasLocal) {
        return Fail(status, VNDBTAPI_ERROR_MODULE_OFF);
    }
    // Only the address is filled; every other field of the info is zero.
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
    // Unlike BtGetLocalInfo2, this ignores the module switch. snprintf cuts a long name to size -
    // 1 characters.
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
    // flags must be nonzero but filters nothing: every configured phone is reported, hidden ones
    // included.
    if (!g_state.open || block == nullptr || window == 0 || flags == 0) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    if (!g_state.moduleOn) {
        return Fail(status, VNDBTAPI_ERROR_MODULE_OFF);
    }
    const auto& phones = g_state.config.phones;
    const uint32_t count = static_cast<uint32_t>(phones.size());
    // The result is a 4-byte count followed by fixed-size entries. Two phones take 4 + 2 *
    // VNDBTAPI_DEVICE_ENTRY_SIZE bytes, and no phones leave just a 4-byte zero.
    const uint32_t length = 4 + count * VNDBTAPI_DEVICE_ENTRY_SIZE;
    auto* result = static_cast<uint8_t*>(BtMemAlloc(length));
    std::memcpy(result, &count, 4);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* entry = result + 4 + i * VNDBTAPI_DEVICE_ENTRY_SIZE;
        // A phone listed in hidden= gets 0x01000000 whatever its pairing; otherwise paired phones
        // get 0x80000000 and unpaired ones 0x08000000.
        const uint32_t deviceFlags = g_state.config.hidden.count(AddressText(phones[i].address)) ? 0x01000000u
                                     : phones[i].paired                                        ? 0x80000000u
                                                                                               : 0x08000000u;
        std::memcpy(entry + VNDBTAPI_DEVICE_FLAGS_OFFSET, &deviceFlags, 4);
        std::memcpy(entry + VNDBTAPI_DEVICE_ADDRESS_OFFSET, phones[i].address.data(), 6);
        std::memcpy(entry + VNDBTAPI_DEVICE_CLASS_OFFSET, &phones[i].classOfDevice, 4);
        // snprintf cuts the name to the name field and terminates it within the entry.
        std::snprintf(reinterpret_cast<char*>(entry + VNDBTAPI_DEVICE_NAME_OFFSET),
                      VNDBTAPI_DEVICE_ENTRY_SIZE - VNDBTAPI_DEVICE_NAME_OFFSET, "%s", phones[i].name.c_str());
    }
    // The result is attached before the posts, and the same block goes with START, FOUND and END.
    // Discovery is complete when this returns, and the caller frees the result with BtMemFree.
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
    // Discovery has already finished inside its own call, so cancelling has nothing to stop and
    // only checks that the API is open.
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
    // START is posted before the lookup, so an unknown phone or a switched-off module still gets
    // START, ERROR, END.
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
        // The copy is the name's length plus its terminator, at most the field. "Phone" copies 6
        // bytes, while a long-name phone's 400 extra characters fill the whole field.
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
    // No open check is made here. An unknown handle, or one already disconnected, gives NOT_FOUND
    // because erase removed nothing.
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
    // An unknown connection counts as a bad parameter. The pattern and attributes are only checked
    // to be non-empty; the result depends on the connection's address alone.
    auto it = g_state.sdpConnections.find(connection);
    if (!g_state.open || pattern == nullptr || patternLength == 0 || attributes == nullptr ||
        attributesLength == 0 || block == nullptr || window == 0 || it == g_state.sdpConnections.end()) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    const std::vector<uint8_t> result = ServiceSearchResult(it->second);
    block->status = VNDBTAPI_OK;
    block->resultLength = static_cast<uint32_t>(result.size());
    // The result goes into a fresh BtMemAlloc block that the caller owns. An empty result still
    // gets a 1-byte block.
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
    // A record shorter than 3 bytes is refused. Longer records are copied, so the caller's buffer
    // may be released afterwards.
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
    // The lowest free channel from 1 to 30 is taken, since insert reports true only for a new
    // entry. With 1 and 2 in use the result is 3; with all 30 in use the call fails.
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
    // Freeing a channel that is not assigned gives NOT_FOUND.
    return g_state.channels.erase(channel) ? 1 : Fail(status, VNDBTAPI_ERROR_NOT_FOUND);
}

EXPORT int32_t BtCreateCOMM(const char* portName, uint8_t channel, uint32_t flags, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtCreateCOMM", status)) {
        return 0;
    }
    const int number = portName ? PortNumber(portName) : 0;
    // A name that PortNumber maps to 0 is rejected like a missing one.
    if (!g_state.open || number == 0 || flags == 0) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    if (!g_state.moduleOn) {
        return Fail(status, VNDBTAPI_ERROR_MODULE_OFF);
    }
    auto it = g_state.ports.find(portName);
    // A port with another creator, such as a taken= port of OtherApp or a stale= port left by a
    // different name, is refused. A stale port whose creator matches this application is taken
    // over.
    if (it != g_state.ports.end() && it->second.creator != g_state.appName) {
        return Fail(status, VNDBTAPI_ERROR_IN_USE);
    }
    if (it == g_state.ports.end()) {
        Port port;
        port.creator = g_state.appName;
        // If no terminal can be made, no port is added.
        if (!MakeTerminal(&port)) {
            return Fail(status, VNDBTAPI_ERROR_NO_RESOURCE);
        }
        it = g_state.ports.emplace(portName, port).first;
    }
    // Created anew, or re-created on a port of the caller's: on the channel given.
    Port& port = it->second;
    // Re-creating a port drops its link and listener before the new channel applies. Channel 0
    // leaves the port without a listener, so it can only connect outward.
    DropLink(portName, port);
    CloseFd(&port.listenFd);
    port.channel = channel;
    if (channel != 0) {
        OpenListener(port);
    }
    // The event carries the port's number, and the wake lets the bridge take up the new terminal
    // and listener.
    PostEvent(VNDBTAPI_EVENT_COMMPORT, uint32_t(number));
    WakeBridge();
    return 1;
}

EXPORT int32_t BtDestroyCOMM(const char* portName, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtDestroyCOMM", status)) {
        return 0;
    }
    // The creator is not checked here, so any existing port can be destroyed.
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
    // Only the creator of a port may connect it; a port of another application counts as a bad
    // parameter.
    if (!g_state.open || it == g_state.ports.end() || address == nullptr || channel == 0 || mode == 0 ||
        block == nullptr || window == 0 || it->second.creator != g_state.appName) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    Port& port = it->second;
    const Address device(address, address + 6);
    const Phone* phone = FindPhone(device);
    Post(window, message, VNDBTAPI_NM_CONNECTCOMM_START, block);
    // The status starts as a connection error, so every case that misses the connect gets START
    // then END with that status. Only kPhoneChannel succeeds, and only on a port without a link.
    block->status = VNDBTAPI_ERROR_CONNECT;
    if (phone != nullptr && g_state.moduleOn && channel == kPhoneChannel && port.link < 0) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(phone->port);
        // connect is blocking and runs under g_lock, so other calls wait for it. The socket turns
        // non-blocking only afterwards, for the bridge's reads and writes.
        if (fd >= 0 && ::inet_pton(AF_INET, phone->host.c_str(), &to.sin_addr) == 1 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            port.link = fd;
            port.remote = device;
            block->status = VNDBTAPI_OK;
            Post(window, message, VNDBTAPI_NM_CONNECTCOMM_CONNECTED, block);
            // Wakes the bridge so it starts carrying bytes for the new link.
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
    // Only the link ends; the port and its listener stay.
    DropLink(portName, it->second);
    return 1;
}

EXPORT int32_t BtNotifyCOMM(VndBtWindow window, uint32_t message, VndBtNotifyBlock* block, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (!Enter("BtNotifyCOMM", status)) {
        return 0;
    }
    // The mode must be 1 or 2, and the port name must end within its field (strnlen equal to the
    // field size means no terminator). The port must already exist.
    if (!g_state.open || block == nullptr || window == 0 || (block->mode != 1 && block->mode != 2) ||
        ::strnlen(block->portName, sizeof block->portName) == sizeof block->portName ||
        g_state.ports.count(block->portName) == 0) {
        return Fail(status, VNDBTAPI_ERROR_PARAMETER);
    }
    // The block pointer is kept until BtCloseAPI clears the watches, so the caller must keep the
    // block alive until then. Watching the same port twice adds a second entry.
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
    // This works even when the API is not open.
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
    // size must exceed the path's length to leave room for the terminator, so a 10-character path
    // needs a size of 11 or more. A buffer that is too small gets NOT_FOUND.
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
    // A port that BtConnectCOMM2 has never connected reports Port's default of six zero bytes.
    std::memcpy(address, it->second.remote.data(), 6);
    return 1;
}

