#pragma once

#include "platform/MyWifiApi.h"
#include "platform/PluginLibrary.h"

#include <QString>

#include <mutex>

// The vendor's access-point library as the service calls it: loaded once from
// the directory the vendor registers (machine key "Software\WlanVendor\Wireless",
// value "WlanBinDir"), one operation per function the service uses. Every
// operation holds the wrapper's lock for the whole call, so calls from the
// command channel and from the vendor's callback thread never overlap; when
// the library or the function is absent the operation answers MYWIFI_FAILURE
// without calling anything.
class CMyWifiApiWrapper {
public:
    // The library's file name inside the vendor's directory.
    static const QString kLibraryFile;

    CMyWifiApiWrapper() = default;
    virtual ~CMyWifiApiWrapper();

    // Loads the library. A missing directory or library still counts as
    // loaded, with no functions, so that every call fails; false only when
    // the library is there but lacks a function or may not be loaded.
    bool Load();
    void Unload();

    uint32_t WifiPanInitializePanApi();
    uint32_t WifiPanUninitializePanApi();
    uint32_t WifiPanGetPanAdapter(MyWifiRequestHeader* header, uint8_t* adapterRecord);
    uint32_t WifiPanGetPanAPIVersion(uint32_t* version);
    uint32_t WifiPanStartConnection(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* request);
    uint32_t WifiPanStopConnection(uint32_t adapter, uint32_t reserved1, uint32_t reserved2);
    uint32_t WifiPanSaveCpProfile(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* record, uint32_t flag);
    uint32_t WifiPanDeleteCpProfileA(uint32_t adapter, const char* name, uint32_t flag);
    uint32_t WifiPanGetCpProfileList(uint32_t adapter, MyWifiRequestHeader* header, uint8_t** block,
                                     uint32_t entrySize);
    uint32_t WifiPanGetCpProfileA(uint32_t adapter, const char* name, MyWifiRequestHeader* header, uint8_t* record);
    uint32_t WifiPanGetCurrentCpProfile(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* record);
    uint32_t WifiPanGetRadioState(uint32_t adapter, uint32_t* state);
    uint32_t WifiPanSetRadioState(uint32_t adapter, uint32_t on);
    uint32_t WifiPanRegisterVendorCallback(MyWifiCallbackRecord* record);
    uint32_t WifiPanDeregisterVendorCallback(MyWifiCallback callback);
    uint32_t WifiPanApiReleaseMemory(void* block);
    uint32_t WifiPanStartupPan(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* record);
    uint32_t WifiPanTeardownPan(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* record);
    uint32_t WifiPanIsPanAssociated(uint32_t adapter, uint8_t* associated);

    // The trace form of a result: its name and value ("IWLAN_E_FAILURE[80045202]").
    static QByteArray ResultName(uint32_t result);

private:
    // Calls the function when it is there, under the lock.
    template <typename Fn, typename... Args>
    uint32_t Invoke(Fn fn, Args... args);

    std::mutex m_lock;
    CPluginLibrary m_library;
    bool m_bLoaded = false;
    struct Functions;
    Functions* m_fn = nullptr;
};
