#pragma once

// The state of the simulated vendor Bluetooth stack (see SimVndBtApi.cpp for
// what it simulates) and the pieces its exports share: configuration, ports
// as pseudo-terminals, port watches, and the bridge thread that carries the
// bytes between each port and its TCP link. Everything here runs under
// g_lock unless it says otherwise.

#include "platform/VndBtApi.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vndbtsim {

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

extern std::mutex g_lock;
extern State g_state;

std::string AddressText(const Address& address);
Config ParseConfig(const char* local, const char* listen, const char* phones, const char* vendor);
const Phone* FindPhone(const Address& address);
// Counts the call; false (with the status set) when the function is told to fail.
bool Enter(const char* name, int32_t* status);
int32_t Fail(int32_t* status, int32_t value);
void Post(VndBtWindow window, uint32_t message, uint64_t code, const void* block);
void PostEvent(uint32_t kind, uint32_t value);
void WakeBridge();
void CloseFd(int* fd);
int PortNumber(const std::string& name);
bool MakeTerminal(Port* port);
void DropLink(const std::string& name, Port& port);
void OpenListener(Port& port);
void DestroyPort(const std::string& name);
void ResetPorts();
std::vector<uint8_t> ServiceSearchResult(const Address& address);
// The bridge thread's body (without g_lock; it takes it itself).
void BridgeMain();

} // namespace vndbtsim
