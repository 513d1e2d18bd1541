// The simulated vendor access-point library. It keeps, per process, the
// vendor's adapter, its radio, a profile store with records of the interface
// version it reports (14 or 15), the running access point and the callback;
// starting and stopping the access point report link up (256) and link down
// (257) through the callback before the call returns.
//
// Configuration (at load from LUMATRA_SIM_PANAPI, or SimPanApiConfigure),
// ';'-separated: version=14|15, adapter=absent, radio=off, events=off (no
// callbacks), fail=Name[,Name...] (those functions answer the failure value).
// SimPanApiCallCount(name) tells tests how often a function was called.
#include "platform/MyWifiApi.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// C linkage and default visibility let each function be looked up by its plain name from the built
// library.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The only adapter id Ready accepts; WifiPanGetPanAdapter hands it out.
constexpr uint32_t kAdapterId = 1;
// Copied into the adapter record by WifiPanGetPanAdapter.
const uint8_t kMac[6] = {0x00, 0x1B, 0x77, 0xA1, 0xB2, 0xC4};
const char* const kDescription = "Simulated My WiFi Virtual Adapter";

// name is parsed from record when the profile is saved; record holds RecordSize() bytes for the
// version at that moment.
struct Profile {
    std::string name;
    std::vector<uint8_t> record;
};

// One instance per process, replaced wholesale by Configure, so calls, profiles, the callback and
// initialized are all reset too.
struct State {
    uint32_t version = 15;
    bool adapterPresent = true;
    bool radioOn = true;
    bool events = true;
    bool initialized = false;
    // Function names for which Enter reports failure.
    std::set<std::string> failing;
    // Call count per name; only functions that call Enter are counted, so WifiPanApiReleaseMemory
    // never is.
    std::map<std::string, int> calls;
    std::vector<Profile> profiles;
    std::string current; // the current profile's name
    // Set by StartAp, cleared by StopAp and by deleting the current profile.
    bool associated = false;
    MyWifiCallbackRecord callback{nullptr, nullptr};
};

// Every exported function holds this lock, and Notify runs the callback while it is held; being
// recursive, it lets a callback call back into the exported functions on the same thread.
std::recursive_mutex g_lock;
State g_state;

// ASCII case-insensitive comparison; the unsigned char cast keeps tolower defined for bytes above
// 127.
bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Reads little-endian UTF-16 units until a zero unit or maxChars; units of 0x80 and up become '?',
// so 0x00E9 reads as "?".
std::string Utf16Name(const uint8_t* at, size_t maxChars)
{
    std::string name;
    for (size_t i = 0; i < maxChars; ++i) {
        const uint16_t unit = uint16_t(at[2 * i] | (at[2 * i + 1] << 8));
        if (unit == 0) {
            break;
        }
        name.push_back(char(unit < 0x80 ? unit : '?'));
    }
    return name;
}

// Writes each char as a little-endian unit and no terminating zero; callers write into zeroed
// memory so the name ends there.
void PutUtf16(uint8_t* at, const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        at[2 * i] = uint8_t(text[i]);
        at[2 * i + 1] = 0;
    }
}

// Versions 14 and below use the V14 record, anything higher the V15 one.
uint32_t RecordSize()
{
    return g_state.version <= 14 ? MYWIFI_PROFILE_V14_SIZE : MYWIFI_PROFILE_V15_SIZE;
}

// Version 14 names are narrow bytes, at most 64 read; later versions hold UTF-16, at most 65
// units.
std::string NameOfRecord(const uint8_t* record)
{
    if (g_state.version <= 14) {
        return std::string(reinterpret_cast<const char*>(record + MYWIFI_V14_NAME_OFFSET),
                           strnlen(reinterpret_cast<const char*>(record + MYWIFI_V14_NAME_OFFSET), 64));
    }
    return Utf16Name(record + MYWIFI_V15_NAME_OFFSET, 65);
}

// First case-insensitive match; the pointer is into profiles and becomes invalid when that vector
// grows or shrinks.
Profile* Find(const std::string& name)
{
    for (Profile& p : g_state.profiles) {
        if (SameName(p.name, name)) {
            return &p;
        }
    }
    return nullptr;
}

// The vendor's own profile, current before anything else starts.
void AddDefaultProfile()
{
    // The record starts zeroed, which terminates the name written below.
    Profile p{"Default", std::vector<uint8_t>(RecordSize(), 0)};
    if (g_state.version <= 14) {
        memcpy(p.record.data() + MYWIFI_V14_NAME_OFFSET, "Default", 7);
    } else {
        PutUtf16(p.record.data() + MYWIFI_V15_NAME_OFFSET, "Default");
    }
    g_state.profiles.push_back(p);
    g_state.current = p.name;
}

// Items split on ';' and key from value on the first '='; unknown keys and other values are
// ignored. A version that does not parse becomes 0, which counts as version 14 or below. The
// default profile is added last, so it uses the format of the parsed version.
void Configure(const char* text)
{
    g_state = State();
    std::string config = text ? text : "";
    size_t start = 0;
    while (start <= config.size()) {
        // With no further ';' find gives npos, so end becomes the string's size and the last item
        // is taken.
        const size_t end = std::min(config.find(';', start), config.size());
        const std::string item = config.substr(start, end - start);
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        if (key == "version") {
            g_state.version = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
        } else if (key == "adapter" && value == "absent") {
            g_state.adapterPresent = false;
        } else if (key == "radio" && value == "off") {
            g_state.radioOn = false;
        } else if (key == "events" && value == "off") {
            g_state.events = false;
        } else if (key == "fail") {
            size_t from = 0;
            while (from <= value.size()) {
                // Same splitting as above on ',': "fail=A,B" adds both A and B.
                const size_t comma = std::min(value.find(',', from), value.size());
                g_state.failing.insert(value.substr(from, comma - from));
                from = comma + 1;
            }
        }
        start = end + 1;
    }
    AddDefaultProfile();
}

// Counts the call; true when the function is told to fail.
bool Enter(const char* name)
{
    // Counted before any other check, so failing or rejected calls still show in
    // SimPanApiCallCount.
    ++g_state.calls[name];
    return g_state.failing.count(name) != 0;
}

// Calls taking an adapter id need a successful initialize, a present adapter and the one simulated
// id.
bool Ready(uint32_t adapter)
{
    return g_state.initialized && g_state.adapterPresent && adapter == kAdapterId;
}

// Runs synchronously on the caller's thread, only when events are on and a callback is registered.
void Notify(uint32_t type)
{
    if (g_state.events && g_state.callback.callback != nullptr) {
        MyWifiEvent event{{0, 0}, type, 0};
        g_state.callback.callback(&event, g_state.callback.context);
    }
}

// Fails if the radio is off or no profile matches; current takes the stored spelling of the name,
// then link up is reported before returning.
uint32_t StartAp(const std::string& name)
{
    if (!g_state.radioOn || Find(name) == nullptr) {
        return MYWIFI_FAILURE;
    }
    g_state.current = Find(name)->name;
    g_state.associated = true;
    Notify(MYWIFI_LINK_UP_EVENT);
    return MYWIFI_SUCCESS;
}

// Always succeeds and reports link down even when nothing was associated.
uint32_t StopAp()
{
    g_state.associated = false;
    Notify(MYWIFI_LINK_DOWN_EVENT);
    return MYWIFI_SUCCESS;
}

// Its construction at library load configures from the environment; an unset variable gives the
// defaults.
struct Loader {
    Loader() { Configure(std::getenv("LUMATRA_SIM_PANAPI")); }
} g_loader;

} // namespace

EXPORT void SimPanApiConfigure(const char* config)
{
    std::lock_guard guard(g_lock);
    Configure(config);
}

// operator[] adds an entry for an unseen name and returns 0.
EXPORT int SimPanApiCallCount(const char* name)
{
    std::lock_guard guard(g_lock);
    return g_state.calls[name];
}

EXPORT uint32_t WifiPanInitializePanApi(void)
{
    std::lock_guard guard(g_lock);
    if (Enter("WifiPanInitializePanApi")) {
        return MYWIFI_FAILURE;
    }
    g_state.initialized = true;
    return MYWIFI_SUCCESS;
}

// The result of Enter is ignored, so this call succeeds even when listed in fail.
EXPORT uint32_t WifiPanUninitializePanApi(void)
{
    std::lock_guard guard(g_lock);
    Enter("WifiPanUninitializePanApi");
    g_state.initialized = false;
    return MYWIFI_SUCCESS;
}

// Does not use Ready because the caller has no adapter id yet; the buffer must be at least the
// record size and is zeroed before the id, MAC and description go in.
EXPORT uint32_t WifiPanGetPanAdapter(MyWifiRequestHeader* header, uint8_t* record)
{
    std::lock_guard guard(g_lock);
    if (Enter("WifiPanGetPanAdapter") || !g_state.initialized || !g_state.adapterPresent ||
        header->size < MYWIFI_ADAPTER_RECORD_SIZE) {
        return MYWIFI_FAILURE;
    }
    memset(record, 0, MYWIFI_ADAPTER_RECORD_SIZE);
    memcpy(record + MYWIFI_ADAPTER_ID_OFFSET, &kAdapterId, 4);
    memcpy(record + MYWIFI_ADAPTER_MAC_OFFSET, kMac, 6);
    PutUtf16(record + MYWIFI_ADAPTER_DESCRIPTION_OFFSET, kDescription);
    return MYWIFI_SUCCESS;
}

EXPORT uint32_t WifiPanGetPanAPIVersion(uint32_t* version)
{
    std::lock_guard guard(g_lock);
    if (Enter("WifiPanGetPanAPIVersion")) {
        return MYWIFI_FAILURE;
    }
    *version = g_state.version << 16;
    return MYWIFI_SUCCESS;
}

EXPORT uint32_t WifiPanSaveCpProfile(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* record, uint32_t)
{
    std::lock_guard guard(g_lock);
    // The header size must equal the record size of the configured version.
    if (Enter("WifiPanSaveCpProfile") || !Ready(adapter) || header->size != RecordSize()) {
        return MYWIFI_FAILURE;
    }
    const std::string name = NameOfRecord(record);
    std::vector<uint8_t> bytes(record, record + RecordSize());
    // An existing profile whose name matches in any case gets the new bytes but keeps its stored
    // name.
    if (Profile* p = Find(name)) {
        p->record = bytes;
    } else {
        g_state.profiles.push_back(Profile{name, bytes});
    }
    return MYWIFI_PM_SUCCESS;
}

EXPORT uint32_t WifiPanDeleteCpProfileA(uint32_t adapter, const char* name, uint32_t)
{
    std::lock_guard guard(g_lock);
    if (Enter("WifiPanDeleteCpProfileA") || !Ready(adapter) || Find(name) == nullptr) {
        return MYWIFI_FAILURE;
    }
    // Deleting the current profile ends the association without a link-down callback and makes
    // Default current; if Default itself is deleted, current names a profile Find no longer
    // returns.
    if (SameName(g_state.current, name)) {
        g_state.associated = false;
        g_state.current = "Default";
    }
    g_state.profiles.erase(std::remove_if(g_state.profiles.begin(), g_state.profiles.end(),
                                          [&](const Profile& p) { return SameName(p.name, name); }),
                           g_state.profiles.end());
    return MYWIFI_PM_SUCCESS;
}

EXPORT uint32_t WifiPanGetCpProfileList(uint32_t adapter, MyWifiRequestHeader*, uint8_t** block, uint32_t entrySize)
{
    std::lock_guard guard(g_lock);
    if (Enter("WifiPanGetCpProfileList") || !Ready(adapter) || entrySize != MYWIFI_PROFILE_LIST_ENTRY_SIZE) {
        return MYWIFI_FAILURE;
    }
    const uint32_t count = uint32_t(g_state.profiles.size());
    // Layout is a 4-byte count followed by count entries of entrySize bytes: two profiles take 4 +
    // 2 * entrySize. calloc zeroes it so each name ends, and the caller releases it with
    // WifiPanApiReleaseMemory.
    auto* out = static_cast<uint8_t*>(calloc(1, 4 + size_t(count) * entrySize));
    memcpy(out, &count, 4);
    for (uint32_t i = 0; i < count; ++i) {
        // At most 63 characters per name are written.
        PutUtf16(out + 4 + size_t(i) * entrySize, g_state.profiles[i].name.substr(0, 63));
    }
    *block = out;
    return MYWIFI_PM_SUCCESS;
}

EXPORT uint32_t WifiPanGetCpProfileA(uint32_t adapter, const char* name, MyWifiRequestHeader* header, uint8_t* record)
{
    std::lock_guard guard(g_lock);
    // Find runs before Enter, but Enter still counts every call.
    const Profile* p = Find(name);
    if (Enter("WifiPanGetCpProfileA") || !Ready(adapter) || p == nullptr || header->size != RecordSize()) {
        return MYWIFI_FAILURE;
    }
    memcpy(record, p->record.data(), RecordSize());
    return MYWIFI_PM_SUCCESS;
}

EXPORT uint32_t WifiPanGetCurrentCpProfile(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* record)
{
    std::lock_guard guard(g_lock);
    const Profile* p = Find(g_state.current);
    if (Enter("WifiPanGetCurrentCpProfile") || !Ready(adapter) || p == nullptr || header->size != RecordSize()) {
        return MYWIFI_FAILURE;
    }
    memcpy(record, p->record.data(), RecordSize());
    return MYWIFI_PM_SUCCESS;
}

EXPORT uint32_t WifiPanGetRadioState(uint32_t adapter, uint32_t* state)
{
    std::lock_guard guard(g_lock);
    if (Enter("WifiPanGetRadioState") || !Ready(adapter)) {
        return MYWIFI_FAILURE;
    }
    *state = g_state.radioOn ? 1 : 0;
    return MYWIFI_SUCCESS;
}

EXPORT uint32_t WifiPanSetRadioState(uint32_t adapter, uint32_t on)
{
    std::lock_guard guard(g_lock);
    if (Enter("WifiPanSetRadioState") || !Ready(adapter)) {
        return MYWIFI_FAILURE;
    }
    g_state.radioOn = on != 0;
    // Turning the radio off while associated stops the access point and reports link down.
    if (!g_state.radioOn && g_state.associated) {
        StopAp();
    }
    return MYWIFI_SUCCESS;
}

EXPORT uint32_t WifiPanRegisterVendorCallback(MyWifiCallbackRecord* record)
{
    std::lock_guard guard(g_lock);
    if (Enter("WifiPanRegisterVendorCallback") || record == nullptr) {
        return MYWIFI_FAILURE;
    }
    // Stores the caller's callback and context; a later registration replaces it.
    g_state.callback = *record;
    return MYWIFI_SUCCESS;
}

EXPORT uint32_t WifiPanDeregisterVendorCallback(MyWifiCallback callback)
{
    std::lock_guard guard(g_lock);
    Enter("WifiPanDeregisterVendorCallback");
    // Succeeds only for the pointer currently registered; Enter's result is ignored here.
    if (g_state.callback.callback != callback) {
        return MYWIFI_FAILURE;
    }
    g_state.callback = MyWifiCallbackRecord{nullptr, nullptr};
    return MYWIFI_SUCCESS;
}

// Takes no lock and is not counted.
EXPORT uint32_t WifiPanApiReleaseMemory(void* block)
{
    free(block);
    return MYWIFI_SUCCESS;
}

EXPORT uint32_t WifiPanStartupPan(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* record)
{
    std::lock_guard guard(g_lock);
    // Only for version 14 and below, with a V14 record.
    if (Enter("WifiPanStartupPan") || !Ready(adapter) || g_state.version > 14 ||
        header->size != MYWIFI_PROFILE_V14_SIZE) {
        return MYWIFI_FAILURE;
    }
    uint32_t flags = 0;
    memcpy(&flags, record + MYWIFI_V14_FLAGS_OFFSET, 4);
    // The record must carry MYWIFI_PROFILE_AP_FLAG; the name then comes from the record itself.
    if ((flags & MYWIFI_PROFILE_AP_FLAG) == 0) {
        return MYWIFI_FAILURE;
    }
    return StartAp(NameOfRecord(record));
}

EXPORT uint32_t WifiPanTeardownPan(uint32_t adapter, MyWifiRequestHeader*, uint8_t*)
{
    std::lock_guard guard(g_lock);
    // The version 14 counterpart of WifiPanStopConnection.
    if (Enter("WifiPanTeardownPan") || !Ready(adapter) || g_state.version > 14) {
        return MYWIFI_FAILURE;
    }
    return StopAp();
}

EXPORT uint32_t WifiPanStartConnection(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* request)
{
    std::lock_guard guard(g_lock);
    // Only for versions above 14; the profile name is read from the request as up to 64 UTF-16
    // units.
    if (Enter("WifiPanStartConnection") || !Ready(adapter) || g_state.version <= 14 ||
        header->size != MYWIFI_CONNECTION_V15_SIZE) {
        return MYWIFI_FAILURE;
    }
    return StartAp(Utf16Name(request + MYWIFI_CONNECTION_NAME_OFFSET, 64));
}

EXPORT uint32_t WifiPanStopConnection(uint32_t adapter, uint32_t, uint32_t)
{
    std::lock_guard guard(g_lock);
    // Stops whatever access point is running.
    if (Enter("WifiPanStopConnection") || !Ready(adapter) || g_state.version <= 14) {
        return MYWIFI_FAILURE;
    }
    return StopAp();
}

EXPORT uint32_t WifiPanIsPanAssociated(uint32_t adapter, uint8_t* associated)
{
    std::lock_guard guard(g_lock);
    if (Enter("WifiPanIsPanAssociated") || !Ready(adapter)) {
        return MYWIFI_FAILURE;
    }
    *associated = g_state.associated ? 1 : 0;
    return MYWIFI_SUCCESS;
}
