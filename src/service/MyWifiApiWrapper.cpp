/*
 * Finds the vendor's access-point library through a registry value, loads it and resolves its
 * exports into a table of function pointers. Each operation passes a pointer to one table slot to
 * Invoke, which takes the wrapper's mutex and calls the slot only when the table and that slot are
 * present, otherwise answering MYWIFI_FAILURE. Load must run before any operation can reach the
 * library. Unload, which the destructor also calls, frees the table and the library, and a later
 * Load starts over. ResultName turns a result code into the text used in the trace.
 */
#include "service/MyWifiApiWrapper.h"

#include "platform/Registry.h"

#include <QDir>

const QString CMyWifiApiWrapper::kLibraryFile = QStringLiteral("libPanApi.so");

namespace {

const QString kVendorKey = QStringLiteral("Software\\WlanVendor\\Wireless");
const QString kVendorDirValue = QStringLiteral("WlanBinDir");
// The registry text is cut to this many characters before the library's file name is joined to it.
constexpr int kMaxDirChars = 260;

// The vendor's result names the service knows, by the low 12 bits.
struct ResultEntry {
    uint32_t value;
    const char* name;
};
// The loop in ResultName does not stop at the first match, so when two entries share their low 12
// bits, the later entry wins.
constexpr ResultEntry kResults[] = {
    {MYWIFI_FAILURE, "IWLAN_E_FAILURE"},
    {MYWIFI_PM_SUCCESS, "IWLAN_E_PM_SUCCESS"},
};

} // namespace

// There is one slot per library export. A slot left null makes Invoke answer MYWIFI_FAILURE for
// that operation instead of calling it.
struct CMyWifiApiWrapper::Functions {
    WifiPanInitializePanApiFn initialize = nullptr;
    WifiPanUninitializePanApiFn uninitialize = nullptr;
    WifiPanGetPanAdapterFn getAdapter = nullptr;
    WifiPanGetPanAPIVersionFn getVersion = nullptr;
    WifiPanStartConnectionFn startConnection = nullptr;
    WifiPanStopConnectionFn stopConnection = nullptr;
    WifiPanSaveCpProfileFn saveProfile = nullptr;
    WifiPanDeleteCpProfileAFn deleteProfile = nullptr;
    WifiPanGetCpProfileListFn getProfileList = nullptr;
    WifiPanGetCpProfileAFn getProfile = nullptr;
    WifiPanGetCurrentCpProfileFn getCurrentProfile = nullptr;
    WifiPanGetRadioStateFn getRadio = nullptr;
    WifiPanSetRadioStateFn setRadio = nullptr;
    WifiPanRegisterVendorCallbackFn registerCallback = nullptr;
    WifiPanDeregisterVendorCallbackFn deregisterCallback = nullptr;
    WifiPanApiReleaseMemoryFn releaseMemory = nullptr;
    WifiPanStartupPanFn startupPan = nullptr;
    WifiPanTeardownPanFn teardownPan = nullptr;
    WifiPanIsPanAssociatedFn isAssociated = nullptr;
};

CMyWifiApiWrapper::~CMyWifiApiWrapper()
{
    Unload();
}

// MYWIFI_SUCCESS keeps its own name and value. Any other result is matched against kResults on its
// low 12 bits only; on a match, the entry's full value is printed in place of the one passed in.
// With no match, the name stays "*UnknownErr*" and the value is printed as given, padded to eight
// upper-case hex digits: 0x1F gives "*UnknownErr*[0000001F]".
QByteArray CMyWifiApiWrapper::ResultName(uint32_t result)
{
    const char* name = result == MYWIFI_SUCCESS ? "IWLAN_E_SUCCESS" : "*UnknownErr*";
    uint32_t canonical = result;
    for (const ResultEntry& entry : kResults) {
        if (result != MYWIFI_SUCCESS && (entry.value & 0xFFF) == (result & 0xFFF)) {
            name = entry.name;
            canonical = entry.value;
        }
    }
    return QByteArray(name) + '[' + QByteArray::number(canonical, 16).toUpper().rightJustified(8, '0') + ']';
}

bool CMyWifiApiWrapper::Load()
{
    // The lock is held for the whole load, so an operation running at the same time never sees a
    // half-filled table. After a successful load, repeated calls return at once.
    std::lock_guard guard(m_lock);
    if (m_bLoaded) {
        return true;
    }
    uint32_t type = plat::REG_NONE;
    QByteArray data;
    QString dir;
    if (plat::Registry().QueryValue(plat::HKEY_LOCAL_MACHINE, kVendorKey, kVendorDirValue, &type, &data) ==
            plat::REG_ERROR_SUCCESS &&
        type == plat::REG_SZ) {
        // Only a REG_SZ value is used. A failed query or any other value type leaves dir empty,
        // which counts as an absent library.
        dir = plat::RegStringFromData(data).left(kMaxDirChars);
    }
    const QString path = QDir(dir).filePath(kLibraryFile);
    // The emptiness test comes first, so an empty directory never leads to a library being taken
    // from the current directory.
    if (dir.isEmpty() || !QFile::exists(path)) {
        // m_fn stays null here, so every operation fails in Invoke.
        m_bLoaded = true; // absent: every call fails
        return true;
    }
    // If the library exists but cannot be loaded, m_bLoaded stays false, so a later Load tries
    // again.
    if (!m_library.Load(path)) {
        return false;
    }
    m_fn = new Functions;
    // The lambda casts the address returned by Symbol to the slot's own function-pointer type,
    // deduced from the slot, so each lookup needs only the export's name.
    auto find = [this](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(m_library.Symbol(name));
    };
    find(m_fn->initialize, "WifiPanInitializePanApi");
    find(m_fn->uninitialize, "WifiPanUninitializePanApi");
    find(m_fn->getAdapter, "WifiPanGetPanAdapter");
    find(m_fn->getVersion, "WifiPanGetPanAPIVersion");
    find(m_fn->startConnection, "WifiPanStartConnection");
    find(m_fn->stopConnection, "WifiPanStopConnection");
    find(m_fn->saveProfile, "WifiPanSaveCpProfile");
    find(m_fn->deleteProfile, "WifiPanDeleteCpProfileA");
    find(m_fn->getProfileList, "WifiPanGetCpProfileList");
    find(m_fn->getProfile, "WifiPanGetCpProfileA");
    find(m_fn->getCurrentProfile, "WifiPanGetCurrentCpProfile");
    find(m_fn->getRadio, "WifiPanGetRadioState");
    find(m_fn->setRadio, "WifiPanSetRadioState");
    find(m_fn->registerCallback, "WifiPanRegisterVendorCallback");
    find(m_fn->deregisterCallback, "WifiPanDeregisterVendorCallback");
    find(m_fn->releaseMemory, "WifiPanApiReleaseMemory");
    find(m_fn->startupPan, "WifiPanStartupPan");
    find(m_fn->teardownPan, "WifiPanTeardownPan");
    find(m_fn->isAssociated, "WifiPanIsPanAssociated");
    m_bLoaded = true;
    return true;
}

// The table is deleted before the library is unloaded, so no slot outlives the code it points to.
// Clearing m_bLoaded lets the next Load search and load again. Taking the lock makes Unload wait
// for a call that is still running.
void CMyWifiApiWrapper::Unload()
{
    std::lock_guard guard(m_lock);
    delete m_fn;
    m_fn = nullptr;
    m_library.Unload();
    m_bLoaded = false;
}

// fn is a pointer to a member of Functions, and m_fn->*fn selects that slot. The lock is held
// across the vendor call itself, and the arguments are passed through by value exactly as
// received.
template <typename Fn, typename... Args>
uint32_t CMyWifiApiWrapper::Invoke(Fn fn, Args... args)
{
    std::lock_guard guard(m_lock);
    if (m_fn == nullptr || m_fn->*fn == nullptr) {
        return MYWIFI_FAILURE;
    }
    return (m_fn->*fn)(args...);
}

// Each operation below forwards its arguments unchanged to its slot through Invoke and returns the
// vendor's result, or MYWIFI_FAILURE when the library or that export is missing.
uint32_t CMyWifiApiWrapper::WifiPanInitializePanApi()
{
    return Invoke(&Functions::initialize);
}
uint32_t CMyWifiApiWrapper::WifiPanUninitializePanApi()
{
    return Invoke(&Functions::uninitialize);
}
uint32_t CMyWifiApiWrapper::WifiPanGetPanAdapter(MyWifiRequestHeader* header, uint8_t* adapterRecord)
{
    return Invoke(&Functions::getAdapter, header, adapterRecord);
}
uint32_t CMyWifiApiWrapper::WifiPanGetPanAPIVersion(uint32_t* version)
{
    return Invoke(&Functions::getVersion, version);
}
uint32_t CMyWifiApiWrapper::WifiPanStartConnection(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* request)
{
    return Invoke(&Functions::startConnection, adapter, header, request);
}
uint32_t CMyWifiApiWrapper::WifiPanStopConnection(uint32_t adapter, uint32_t reserved1, uint32_t reserved2)
{
    return Invoke(&Functions::stopConnection, adapter, reserved1, reserved2);
}
uint32_t CMyWifiApiWrapper::WifiPanSaveCpProfile(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* record,
                                                 uint32_t flag)
{
    return Invoke(&Functions::saveProfile, adapter, header, record, flag);
}
uint32_t CMyWifiApiWrapper::WifiPanDeleteCpProfileA(uint32_t adapter, const char* name, uint32_t flag)
{
    return Invoke(&Functions::deleteProfile, adapter, name, flag);
}
uint32_t CMyWifiApiWrapper::WifiPanGetCpProfileList(uint32_t adapter, MyWifiRequestHeader* header, uint8_t** block,
                                                    uint32_t entrySize)
{
    return Invoke(&Functions::getProfileList, adapter, header, block, entrySize);
}
uint32_t CMyWifiApiWrapper::WifiPanGetCpProfileA(uint32_t adapter, const char* name, MyWifiRequestHeader* header,
                                                 uint8_t* record)
{
    return Invoke(&Functions::getProfile, adapter, name, header, record);
}
uint32_t CMyWifiApiWrapper::WifiPanGetCurrentCpProfile(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* record)
{
    return Invoke(&Functions::getCurrentProfile, adapter, header, record);
}
uint32_t CMyWifiApiWrapper::WifiPanGetRadioState(uint32_t adapter, uint32_t* state)
{
    return Invoke(&Functions::getRadio, adapter, state);
}
uint32_t CMyWifiApiWrapper::WifiPanSetRadioState(uint32_t adapter, uint32_t on)
{
    return Invoke(&Functions::setRadio, adapter, on);
}
uint32_t CMyWifiApiWrapper::WifiPanRegisterVendorCallback(MyWifiCallbackRecord* record)
{
    return Invoke(&Functions::registerCallback, record);
}
// Unlike registration, which passes a whole callback record, deregistration passes only the
// callback itself.
uint32_t CMyWifiApiWrapper::WifiPanDeregisterVendorCallback(MyWifiCallback callback)
{
    return Invoke(&Functions::deregisterCallback, callback);
}
uint32_t CMyWifiApiWrapper::WifiPanApiReleaseMemory(void* block)
{
    return Invoke(&Functions::releaseMemory, block);
}
uint32_t CMyWifiApiWrapper::WifiPanStartupPan(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* record)
{
    return Invoke(&Functions::startupPan, adapter, header, record);
}
uint32_t CMyWifiApiWrapper::WifiPanTeardownPan(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* record)
{
    return Invoke(&Functions::teardownPan, adapter, header, record);
}
uint32_t CMyWifiApiWrapper::WifiPanIsPanAssociated(uint32_t adapter, uint8_t* associated)
{
    return Invoke(&Functions::isAssociated, adapter, associated);
}
