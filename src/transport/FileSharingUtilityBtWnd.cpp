/*
 * Drives the vendor Bluetooth stack from a hidden window. Start arms a retry timer that opens the
 * API and subscribes to every stack event. The first module-on report arms a second timer that
 * reads the radio's address and name, and only after that is the window ready. The stack posts its
 * notices to this window, and the handlers run a module state machine, react to port creation and
 * removal, and re-arm port watches. Teardown first asks the I/O thread to disconnect, then
 * releases port, record and channel.
 */
#include "transport/FileSharingUtilityBtWnd.h"

#include "platform/SerialPort.h"
#include "shell/AppMessages.h"
#include "shell/ResultCodes.h"
#include "store/DataBase.h"
#include "transport/BtAddress.h"
#include "transport/FileSharingUtilityThread.h"
#include "transport/RadioName.h"

#include <algorithm>
#include <cstring>

namespace {

// Bounds the wait for an I/O thread's disconnect answer: 50 checks of 100 ms, about 5 seconds in
// all.
constexpr int kDisconnectChecks = 50;
constexpr int64_t kDisconnectCheckMs = 100;
// kLocalNameBytes is the buffer size for the stack's local name; kLocalNameChars is how many
// decoded characters are kept.
constexpr uint32_t kLocalNameBytes = 250;
constexpr int kLocalNameChars = 127;
constexpr uint32_t kCreateFlags = 3;
// A creator name with no NUL within this many bytes is never treated as ours.
constexpr size_t kCreatorNameLimit = 256;

// The service record of the incoming side; the channel follows the first
// 19 00 03 08, the port's two digits the first 09 01 00 25 05 43 4F 4D.
const uint8_t kServiceRecord[] = {
    0x36, 0x00, 0x53,                                           // sequence, 16-bit length below
    0x09, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00,             // 0x0000 record handle
    0x09, 0x00, 0x01, 0x35, 0x11, 0x1C,                         // 0x0001 class list: UUID128
    0x56, 0xB6, 0x8E, 0x2F, 0x20, 0xE3, 0x42, 0xBE, 0x87, 0xF2, 0x72, 0xB5, 0xDA, 0x6E, 0xFB, 0x67,
    0x09, 0x00, 0x04, 0x35, 0x0C,                               // 0x0004 protocols
    0x35, 0x03, 0x19, 0x01, 0x00,                               //   L2CAP
    0x35, 0x05, 0x19, 0x00, 0x03, 0x08, 0x00,                   //   RFCOMM, channel
    0x09, 0x00, 0x06, 0x35, 0x09,                               // 0x0006 language base
    0x09, 0x65, 0x6E, 0x09, 0x00, 0x6A, 0x09, 0x01, 0x00,
    0x09, 0x01, 0x00, 0x25, 0x05, 0x43, 0x4F, 0x4D, 0x30, 0x30, // 0x0100 name "COM00"
    0x09, 0x01, 0x01, 0x25, 0x07, 0x46, 0x65, 0x6C, 0x69, 0x6F, 0x72, 0x61, // 0x0101 "Feliora"
};
// Adding or removing a byte without changing the length in the third byte stops compilation here.
static_assert(sizeof kServiceRecord == 0x53 + 3, "the sequence length counts the whole record but its header");

// Searched for in the copied record to locate the bytes that receive the channel and the port's
// digits.
const uint8_t kChannelMarker[] = {0x19, 0x00, 0x03, 0x08};
const uint8_t kNameMarker[] = {0x09, 0x01, 0x00, 0x25, 0x05, 0x43, 0x4F, 0x4D};

// Callback given to BtOpenAPI. Each message the stack hands over is posted to the window it names,
// and the context pointer (nullptr here) is ignored.
void PostFromStack(void*, VndBtWindow window, uint32_t message, uint64_t wParam, uint64_t lParam)
{
    plat::PostMessage(static_cast<plat::HWND>(window), message, wParam, static_cast<plat::LPARAM>(lParam));
}

struct EventName {
    uint32_t kind;
    const char* name;
};
// Kinds that OnAppNotifyEvent knows by name. Any other kind is traced as unknown and dropped.
constexpr EventName kEventNames[] = {
    {VNDBTAPI_EVENT_BTMODULE_STATE, "VNDBTAPI_EVENT_BTMODULE_STATE"},
    {VNDBTAPI_EVENT_USERMODE_CHANGED, "VNDBTAPI_EVENT_USERMODE_CHANGED"},
    {VNDBTAPI_EVENT_DEVICESETTING_CHANGED, "VNDBTAPI_EVENT_DEVICESETTING_CHANGED"},
    {VNDBTAPI_EVENT_COMMPORT, "VNDBTAPI_EVENT_COMMPORT"},
    {VNDBTAPI_EVENT_ROLE_SWITCHED, "VNDBTAPI_EVENT_ROLE_SWITCHED"},
    {VNDBTAPI_EVENT_DEVICEINFO_UPDATE, "VNDBTAPI_EVENT_DEVICEINFO_UPDATE"},
    {VNDBTAPI_EVENT_LOCAL_SERVICE_UPDATE, "VNDBTAPI_EVENT_LOCAL_SERVICE_UPDATE"},
    {VNDBTAPI_EVENT_REMOTE_SERVICE_UPDATE, "VNDBTAPI_EVENT_REMOTE_SERVICE_UPDATE"},
    {VNDBTAPI_EVENT_REMOTE_DEVICE_REMOVED, "VNDBTAPI_EVENT_REMOTE_DEVICE_REMOVED"},
};

struct CodeName {
    uint32_t code;
    const char* name;
};
// Notice codes for port watches. A notice with any other code frees its block and does nothing
// else.
constexpr CodeName kNotifyCommNames[] = {
    {VNDBTAPI_NM_NOTIFYCOMM_START, "VNDBTAPI_NM_NOTIFYCOMM_START"},
    {VNDBTAPI_NM_NOTIFYCOMM_CONNECTED, "VNDBTAPI_NM_NOTIFYCOMM_CONNECTED"},
    {VNDBTAPI_NM_NOTIFYCOMM_DISCONNECTED, "VNDBTAPI_NM_NOTIFYCOMM_DISCONNECTED"},
    {VNDBTAPI_NM_NOTIFYCOMM_END, "VNDBTAPI_NM_NOTIFYCOMM_END"},
    {VNDBTAPI_NM_NOTIFYCOMM_ERROR, "VNDBTAPI_NM_NOTIFYCOMM_ERROR"},
};

// Runs once the radio is ready, so the store can redo its wake registrations. It does nothing
// while no store instance exists.
void UpdateStoreWake()
{
    if (CDataBase* store = CDataBase::Instance()) {
        store->UpdateWakeOnBluetooth();
    }
}

// The application name the vendor stack records as the creator of our ports:
// a fixed identifier, not a user text (ports an earlier run left carry it,
// whatever the display name and the user's language).
constexpr char kStackAppName[] = "Feliora";

} // namespace

// Port 7 gives COM7 and port 12 gives COM12, with no leading zero.
QByteArray VndBtPortName(int port)
{
    return QByteArray("COM") + QByteArray::number(port);
}

// Every sink defaults to a store function. Each use checks its sink for null first. Create makes
// the window whose handle the stack later posts to.
CFileSharingUtilityBtWnd::CFileSharingUtilityBtWnd(plat::HWND parent, QString libraryPath)
    : m_hParent(parent),
      m_strLibraryPath(std::move(libraryPath)),
      m_appName(kStackAppName),
      m_localNameSink(StoreRadioName),
      m_localAddressSink(StoreRadioAddress),
      m_phoneNameSink(StorePhoneName),
      m_wakeUpdate(UpdateStoreWake),
      m_serverStop(std::make_shared<plat::CEvent>(false, false)),
      m_clientStop(std::make_shared<plat::CEvent>(false, false))
{
    Create();
}

// Stop must run before Destroy, because it kills timers and closes the API using this window's
// handle.
CFileSharingUtilityBtWnd::~CFileSharingUtilityBtWnd()
{
    Stop();
    Destroy();
}

// Every message returns 0; messages not listed are ignored.
plat::LRESULT CFileSharingUtilityBtWnd::WindowProc(plat::MSG& msg)
{
    switch (msg.message) {
    case plat::WM_TIMER:
        OnTimer(msg.wParam);
        break;
    case WM_APP_NOTIFYEVENT:
        OnAppNotifyEvent(msg.wParam, msg.lParam);
        break;
    case WM_APP_DISCOVERDEVICE2:
        OnAppDiscoverDevice2(msg.wParam, msg.lParam);
        break;
    case WM_APP_DISCOVERNAME:
        OnAppDiscoverName(msg.wParam, msg.lParam);
        break;
    case WM_APP_CONNECTSDP:
        OnAppConnectSDP(msg.wParam, msg.lParam);
        break;
    case WM_APP_SSA2:
        OnAppSSA2(msg.wParam, msg.lParam);
        break;
    case WM_APP_CONNECTCOMM:
        OnAppConnectComm(msg.wParam, msg.lParam);
        break;
    case WM_APP_NOTIFYCOMM:
        OnAppNotifyCom(msg.wParam, msg.lParam);
        break;
    default:
        break;
    }
    return 0;
}

// ---------------------------------------------------------------- start, stop, API

void CFileSharingUtilityBtWnd::Start(plat::ThreadId serverThread, plat::ThreadId clientThread)
{
    // A repeat Start while ready changes nothing, so the threads given the first time are kept.
    if (IsReady()) {
        return;
    }
    LTRACE("CFileSharingUtilityBtWnd::Start\n");
    m_serverThread = serverThread;
    m_clientThread = clientThread;
    // OpenApi is retried on every tick until it succeeds.
    plat::SetTimer(GetSafeHwnd(), kApiTimer, kApiRetryMs);
}

void CFileSharingUtilityBtWnd::Stop()
{
    LTRACE("CFileSharingUtilityBtWnd::Stop\n");
    const plat::HWND self = GetSafeHwnd();
    plat::KillTimer(self, kApiTimer);
    plat::KillTimer(self, kLocalInfoTimer);
    plat::KillTimer(self, kSettleTimer);
    // Only a ready window can have ports or a search to end; before that, at most the API itself
    // is open.
    if (m_bReady) {
        const VndBtResult r = m_api.Call<BtCancelDiscoverRemoteDeviceFn>("BtCancelDiscoverRemoteDevice");
        LTRACE("CFileSharingUtilityBtWnd::Stop _BtCancelDiscoverRemoteDevice<%d/%d>\n", r.ret, r.status);
        DestroyCOMM_Client();
        DestroyCOMM_Server();
    }
    // Runs after the port teardown, so the calls above still reach an open API.
    CloseApi("Stop");
    m_bReady = false;
    // With the API closed the module's state is unknown again: the first
    // report after the next opening starts over.
    m_byModuleState = kModuleUndetermined;
}

bool CFileSharingUtilityBtWnd::OpenApi()
{
    // A failed load is traced only when a path was given. BtOpenAPI is attempted regardless, and
    // its result decides.
    if (!m_api.Load(m_strLibraryPath) && !m_strLibraryPath.isEmpty()) {
        LTRACE("CFileSharingUtilityBtWnd::OnTimer %s\n", qUtf8Printable(m_api.Error()));
    }
    const VndBtWindow self = GetSafeHwnd();
    VndBtResult r = m_api.Call<BtOpenAPIFn>("BtOpenAPI", self, m_appName.constData(), &PostFromStack,
                                            static_cast<void*>(nullptr));
    LTRACE("CFileSharingUtilityBtWnd::OnTimer _BtOpenAPI<%d/%d>\n", r.ret, r.status);
    if (!r.Ok()) {
        m_api.Unload();
        return false;
    }
    // Set before BtNotifyEvent, so that CloseApi on its failure really calls BtCloseAPI.
    m_bApiOpen = true;
    // Every event kind arrives as WM_APP_NOTIFYEVENT, and OnAppNotifyEvent sorts them out.
    r = m_api.Call<BtNotifyEventFn>("BtNotifyEvent", VNDBTAPI_EVENT_ALL, self, uint32_t(WM_APP_NOTIFYEVENT));
    LTRACE("CFileSharingUtilityBtWnd::OnTimer _BtNotifyEvent<%d/%d>\n", r.ret, r.status);
    if (!r.Ok()) {
        CloseApi("OnTimer");
        return false;
    }
    return true;
}

void CFileSharingUtilityBtWnd::CloseApi(const char* operation)
{
    // A second call skips BtCloseAPI because the flag is already false. The operation name only
    // labels the trace.
    if (m_bApiOpen) {
        const VndBtResult r = m_api.Call<BtCloseAPIFn>("BtCloseAPI");
        LTRACE("CFileSharingUtilityBtWnd::%s _BtCloseAPI<%d/%d>\n", operation, r.ret, r.status);
        m_bApiOpen = false;
    }
    // The stack no longer writes into the blocks it was handed.
    FreeBlocks();
    m_api.Unload();
}

void CFileSharingUtilityBtWnd::FreeBlocks()
{
    m_pendingNotify.clear();
    m_nameBlocks.clear();
    // Search blocks and their results go back through MemFree; notice and name blocks are released
    // by their containers.
    for (VndBtRequestBlock* block : m_searchBlocks) {
        m_api.MemFree(block->result);
        m_api.MemFree(block);
    }
    m_searchBlocks.clear();
    m_api.MemFree(m_ssaBlock.result);
    // Cleared so that a later FreeBlocks does not free the same result a second time.
    m_ssaBlock = {};
}

void CFileSharingUtilityBtWnd::OnTimer(plat::TimerIdT id)
{
    const plat::HWND self = GetSafeHwnd();
    switch (id) {
    case kApiTimer:
        // A failed open leaves the timer armed, so the next tick tries again.
        if (OpenApi()) {
            plat::KillTimer(self, kApiTimer);
        }
        break;
    case kLocalInfoTimer:
        ReadLocalInfo();
        break;
    case kSettleTimer:
        plat::KillTimer(self, kSettleTimer);
        // If an off report arrived in the meantime, the state is no longer settling and the parent
        // is not told.
        if (m_byModuleState == kModuleSettling) {
            plat::PostMessage(m_hParent, WM_APP_CTRLWND_BLUETOOTH, 0, 0);
            m_byModuleState = kModuleOn;
        }
        break;
    default:
        break;
    }
}

void CFileSharingUtilityBtWnd::ReadLocalInfo()
{
    VndBtLocalInfo info{};
    const VndBtResult r = m_api.Call<BtGetLocalInfo2Fn>("BtGetLocalInfo2", &info);
    LTRACE("CFileSharingUtilityBtWnd::OnTimer _BtGetLocalInfo2<%d/%d>\n", r.ret, r.status);
    // The timer keeps running, so the read is retried until it succeeds; until then the window is
    // not ready.
    if (!r.Ok()) {
        return; // again in a second
    }
    // Kept first pair first. AddressValueOfBytes turns AA BB CC DD EE FF into 0x0000FFEEDDCCBBAA
    // for the sink.
    std::copy(std::begin(info.address), std::end(info.address), m_localAddress.begin());
    if (m_localAddressSink) {
        m_localAddressSink(AddressValueOfBytes(m_localAddress.data()));
    }
    RefreshLocalName();
    plat::KillTimer(GetSafeHwnd(), kLocalInfoTimer);
    // Ready is set, and the parent told, only after the address and name are stored, so anyone
    // reacting sees current values. The wake update runs last.
    m_bReady = true;
    plat::PostMessage(m_hParent, WM_APP_CTRLWND_BLUETOOTH, 0, 0);
    if (m_wakeUpdate) {
        m_wakeUpdate();
    }
}

void CFileSharingUtilityBtWnd::RefreshLocalName()
{
    // Zero-filled, and strnlen bounds the length to 250 bytes even when the stack writes no NUL.
    char buffer[kLocalNameBytes] = {};
    const VndBtResult r = m_api.Call<BtGetLocalDeviceNameFn>("BtGetLocalDeviceName", buffer, kLocalNameBytes);
    LTRACE("CFileSharingUtilityBtWnd::OnAppNotifyEvent _BtGetLocalDeviceName<%d/%d>\n", r.ret, r.status);
    if (!r.Ok()) {
        return;
    }
    // For example, 200 ASCII bytes decode to 200 characters, which are cut to the first 127.
    const QString name = QString::fromUtf8(buffer, static_cast<qsizetype>(::strnlen(buffer, sizeof buffer)))
                             .left(kLocalNameChars);
    if (m_localNameSink) {
        m_localNameSink(name);
    }
}

// ---------------------------------------------------------------- stack events

void CFileSharingUtilityBtWnd::OnAppNotifyEvent(plat::WPARAM wParam, plat::LPARAM lParam)
{
    // Bits 16 to 31 of wParam carry the kind and bits 0 to 15 a detail that is only traced. For
    // example, 0x00040005 gives kind 4 and detail 5.
    const uint32_t kind = static_cast<uint32_t>((wParam >> 16) & 0xFFFF);
    const unsigned low = static_cast<unsigned>(wParam & 0xFFFF);
    const uint32_t value = static_cast<uint32_t>(lParam);
    // Ignored kinds are dropped without even a trace.
    if (kind == VNDBTAPI_EVENT_IGNORED) {
        return;
    }
    const auto* known = std::find_if(std::begin(kEventNames), std::end(kEventNames),
                                     [kind](const EventName& e) { return e.kind == kind; });
    if (known == std::end(kEventNames)) {
        LTRACE("CFileSharingUtilityBtWnd::WM_APP_NOTIFYEVENT - Unknown(%04X) W:0x%04X L:0x%08X\n", kind, low, value);
        return;
    }
    LTRACE("CFileSharingUtilityBtWnd::WM_APP_NOTIFYEVENT - %s W:0x%04X L:0x%08X\n", known->name, low, value);
    switch (kind) {
    case VNDBTAPI_EVENT_BTMODULE_STATE:
        OnModuleState(value);
        break;
    case VNDBTAPI_EVENT_DEVICESETTING_CHANGED:
        // Only bit 0 of the value triggers a name refresh; any other setting change is only
        // traced.
        if ((value & 1) != 0) {
            RefreshLocalName();
        }
        break;
    case VNDBTAPI_EVENT_COMMPORT:
        OnCommPortEvent(value);
        break;
    default:
        break;
    }
}

void CFileSharingUtilityBtWnd::OnModuleState(uint32_t state)
{
    const plat::HWND self = GetSafeHwnd();
    // State 0 means off. Only a module that was on or settling reports power-off, so repeated off
    // reports post once.
    if (state == 0) {
        if (m_byModuleState == kModuleOn || m_byModuleState == kModuleSettling) {
            plat::KillTimer(self, kSettleTimer);
            m_byModuleState = kModuleOff;
            plat::PostMessage(m_hParent, WM_APP_CTRLWND_POWEROFF, 0,
                              static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF));
        }
        return;
    }
    // Only 1 and 2 mean on; any other value is ignored.
    if (state != 1 && state != 2) {
        return;
    }
    // Back from off: the client link is dropped and the settle timer decides when to tell the
    // parent. The server is rebuilt when its port's removal arrives while settling.
    if (m_byModuleState == kModuleOff) {
        m_byModuleState = kModuleSettling;
        plat::SetTimer(self, kSettleTimer, kSettleMs);
        DestroyCOMM_Client();
    } else if (m_byModuleState == kModuleUndetermined) {
        plat::SetTimer(self, kLocalInfoTimer, kLocalInfoRetryMs);
        m_byModuleState = kModuleOn;
    }
}

void CFileSharingUtilityBtWnd::OnCommPortEvent(uint32_t value)
{
    // The low 16 bits give the port and nonzero upper bits mean removed: 0x0001000C is port 12
    // removed, 0x0000000C is port 12 created.
    const int port = static_cast<int>(value & 0xFFFF);
    const bool removed = (value >> 16) != 0;
    if (port == 0) {
        return;
    }
    // Notices for ports other than the server and client ports are dropped.
    if (port == m_nServerPort) {
        if (!removed) {
            OnServerPortCreated(port);
        } else if (m_byModuleState == kModuleSettling) {
            m_byModuleState = kModuleOn;
            CreateCOMM_Server();
        }
    } else if (port == m_nClientPort && !removed) {
        ConnectCOMM_Client();
    }
}

void CFileSharingUtilityBtWnd::OnServerPortCreated(int port)
{
    // A port that cannot be advertised is torn down instead of being handed to the I/O thread.
    if (!AddServiceRecord()) {
        DestroyCOMM_Server();
        return;
    }
    // Only link ports get a watch. It starts in mode 1 and is re-armed by OnAppNotifyCom.
    if (IsVndBtLinkPort(port)) {
        ExeNotifyCOMM(1, port, true);
    }
    m_nConnectedServerPort = port;
    MapPortDevice(port);
    // lParam carries the port number. Without a server thread nothing is posted and the port stays
    // as it is.
    if (m_serverThread != 0) {
        plat::PostThreadMessage(m_serverThread, WM_APP_COMM_CONNECT, 1, port);
    }
}

void CFileSharingUtilityBtWnd::MapPortDevice(int port)
{
    char path[256] = {};
    const QByteArray name = VndBtPortName(port);
    const VndBtResult r = m_api.Call<BtGetCOMMDeviceFn>("BtGetCOMMDevice", name.constData(), path,
                                                        uint32_t(sizeof path));
    // The device path is used only when its NUL lies inside the 256-byte buffer.
    if (r.Ok() && ::strnlen(path, sizeof path) < sizeof path) {
        plat::SetSerialPortDevice(port, QString::fromLocal8Bit(path));
    }
}

// ---------------------------------------------------------------- the incoming side

bool CFileSharingUtilityBtWnd::AddServiceRecord()
{
    std::vector<uint8_t> record(std::begin(kServiceRecord), std::end(kServiceRecord));
    auto channelAt = std::search(record.begin(), record.end(), std::begin(kChannelMarker), std::end(kChannelMarker));
    auto nameAt = std::search(record.begin(), record.end(), std::begin(kNameMarker), std::end(kNameMarker));
    // Only the last two digits fit: port 5 writes the digits 0 and 5, and port 112 writes 1 and 2.
    const int digits = m_nServerPort % 100;
    // The channel goes 4 bytes past its marker's start; the digits go 8 and 9 bytes past the name
    // marker's start.
    if (channelAt + 4 < record.end()) {
        *(channelAt + 4) = m_byServerScn;
    }
    if (nameAt + 10 <= record.end()) {
        *(nameAt + 8) = static_cast<uint8_t>('0' + digits / 10);
        *(nameAt + 9) = static_cast<uint8_t>('0' + digits % 10);
    }
    uint32_t handle = 0;
    const VndBtResult r = m_api.Call<BtAddServiceRecordFn>("BtAddServiceRecord", m_localAddress.data(),
                                                           uint32_t(record.size()), record.data(), &handle);
    LTRACE("CFileSharingUtilityBtWnd::AddServiceRecord _BtAddServiceRecord<%d/%d>\n", r.ret, r.status);
    if (!r.Ok()) {
        LTRACE("CFileSharingUtilityBtWnd::AddServiceRecord dwRecordByteCount = 0\n");
        return false;
    }
    // Kept so that DestroyCOMM_Server can remove this record again.
    m_dwRecordHandle = handle;
    m_bRecord = true;
    return true;
}

bool CFileSharingUtilityBtWnd::FindOwnPort(int port)
{
    const QByteArray name = VndBtPortName(port);
    char* creator = nullptr;
    const VndBtResult r = m_api.Call<BtGetCOMMCreatorName2Fn>("BtGetCOMMCreatorName2", name.constData(), &creator);
    bool own = false;
    // Requires Exact rather than Ok, and a creator equal to m_appName byte for byte; a port made
    // by another program never matches.
    if (r.Exact() && creator != nullptr) {
        const size_t length = ::strnlen(creator, kCreatorNameLimit);
        own = length < kCreatorNameLimit && QByteArray(creator, qsizetype(length)) == m_appName;
    }
    // The creator string came from the stack and is handed back through MemFree on every path.
    m_api.MemFree(creator);
    return own;
}

bool CFileSharingUtilityBtWnd::CreateCOMM_Server()
{
    // Any current server is torn down before a new one is built.
    if (m_nServerPort != 0) {
        DestroyCOMM_Server();
    }
    // A port of ours left over (an earlier run) is taken again. Only our own
    // port is ever destroyed: a port of another program stays as it is.
    for (int port = kFirstServerPort; port <= kLastServerPort; ++port) {
        if (!FindOwnPort(port)) {
            continue;
        }
        const QByteArray name = VndBtPortName(port);
        uint8_t channel = 0;
        const VndBtResult assign = m_api.Call<BtAssignSCNFn>("BtAssignSCN", &channel);
        // Set before the create, so the DestroyCOMM_Server call below frees this channel if reuse
        // fails.
        if (assign.Exact()) {
            m_byServerScn = channel;
        }
        const VndBtResult create =
            assign.Exact() ? m_api.Call<BtCreateCOMMFn>("BtCreateCOMM", name.constData(), channel, kCreateFlags)
                           : VndBtResult{};
        if (create.Exact()) {
            LTRACE("CFileSharingUtilityBtWnd::CreateCOMM_Server Find & Reuse<Port:%d,%d/%d>\n", port, create.ret,
                   create.status);
            m_nServerPort = port;
            return true;
        }
        LTRACE("CFileSharingUtilityBtWnd::CreateCOMM_Server Find & Destroy<Port:%d,%d/%d>\n", port, create.ret,
               create.status);
        // Destroyed by name because m_nServerPort does not point to this port yet.
        // DestroyCOMM_Server then releases the channel.
        m_api.Call<BtDestroyCOMMFn>("BtDestroyCOMM", name.constData());
        DestroyCOMM_Server();
    }

    // No leftover port could be reused, so a fresh channel is assigned and each port number is
    // tried in turn.
    uint8_t channel = 0;
    const VndBtResult assign = m_api.Call<BtAssignSCNFn>("BtAssignSCN", &channel);
    LTRACE("CFileSharingUtilityBtWnd::CreateCOMM_Server _BtAssignSCN<%d/%d> [%d]\n", assign.ret, assign.status,
           channel);
    if (!assign.Ok()) {
        DestroyCOMM_Server();
        return false;
    }
    m_byServerScn = channel;
    for (int port = kFirstServerPort; port <= kLastServerPort; ++port) {
        const QByteArray name = VndBtPortName(port);
        const VndBtResult r = m_api.Call<BtCreateCOMMFn>("BtCreateCOMM", name.constData(), channel, kCreateFlags);
        LTRACE("CFileSharingUtilityBtWnd::CreateCOMM_Server _BtCreateCOMM<Port:%d,%d/%d>\n", port, r.ret, r.status);
        // The first port number the stack accepts becomes the server port; if none is accepted,
        // the channel is released again.
        if (r.Ok()) {
            m_nServerPort = port;
            return true;
        }
    }
    DestroyCOMM_Server();
    return false;
}

bool CFileSharingUtilityBtWnd::WaitDisconnect(plat::ThreadId thread, const std::shared_ptr<plat::CEvent>& stop)
{
    // With no thread there is nothing to disconnect, which counts as done.
    if (thread == 0) {
        return true;
    }
    // Reset before posting, so a signal left over from an earlier wait is not taken as this
    // answer.
    stop->Reset();
    // The stop event travels in the message, and the thread sets it once its link is dropped.
    if (!plat::PostThreadMessage(thread, WM_APP_COMM_DISCONNECT, 0, 0, plat::MakePayload(StopEventPtr(stop)))) {
        return false; // the thread has ended: nothing to wait for
    }
    for (int check = 0; check < kDisconnectChecks; ++check) {
        if (plat::WaitServing(*stop, kDisconnectCheckMs)) {
            return true;
        }
    }
    LTRACE("CFileSharingUtilityBtWnd::WaitDisconnect the I/O thread did not answer\n");
    return false;
}

bool CFileSharingUtilityBtWnd::DestroyCOMM_Server()
{
    // The result is ignored: teardown goes on even when the thread did not answer.
    WaitDisconnect(m_serverThread, m_serverStop);
    // Each step clears its field only when the stack succeeds, so a later call retries whatever is
    // left. The order is disconnect, destroy port, remove record, free channel.
    if (m_nConnectedServerPort != 0) {
        const QByteArray name = VndBtPortName(m_nConnectedServerPort);
        const VndBtResult r = m_api.Call<BtDisconnectCOMMFn>("BtDisconnectCOMM", name.constData());
        LTRACE("CFileSharingUtilityBtWnd::DestroyCOMM_Server _BtDisconnectCOMM<Port:%d,%d/%d>\n",
               m_nConnectedServerPort, r.ret, r.status);
        if (r.Ok()) {
            m_nConnectedServerPort = 0;
        }
    }
    if (m_nServerPort != 0) {
        const QByteArray name = VndBtPortName(m_nServerPort);
        const VndBtResult r = m_api.Call<BtDestroyCOMMFn>("BtDestroyCOMM", name.constData());
        LTRACE("CFileSharingUtilityBtWnd::DestroyCOMM_Server _BtDestroyCOMM<Port:%d, %d/%d>\n", m_nServerPort, r.ret,
               r.status);
        if (r.Ok()) {
            m_nServerPort = 0;
        }
    }
    if (m_bRecord) {
        const VndBtResult r = m_api.Call<BtRemoveServiceRecordFn>("BtRemoveServiceRecord", m_dwRecordHandle);
        LTRACE("CFileSharingUtilityBtWnd::DestroyCOMM_Server _BtRemoveServiceRecord<%d/%d>\n", r.ret, r.status);
        if (r.Ok()) {
            m_bRecord = false;
        }
    }
    if (m_byServerScn != 0) {
        const VndBtResult r = m_api.Call<BtFreeSCNFn>("BtFreeSCN", m_byServerScn);
        LTRACE("CFileSharingUtilityBtWnd::DestroyCOMM_Server _BtFreeSCN<%d, %d/%d>\n", m_byServerScn, r.ret, r.status);
        if (r.Ok()) {
            m_byServerScn = 0;
        }
    }
    return true;
}

// ---------------------------------------------------------------- port watches

void CFileSharingUtilityBtWnd::ExeNotifyCOMM(uint32_t mode, int port, bool repeat)
{
    // The block must outlive the call because the stack returns its address in later notices.
    // m_pendingNotify owns it until an END notice or CloseApi.
    auto block = std::make_unique<VndBtNotifyBlock>();
    std::memset(block.get(), 0, sizeof *block);
    block->mode = mode;
    const QByteArray name = VndBtPortName(port);
    // Copies at most size minus one bytes into the zeroed field, so the name stays NUL-terminated.
    std::memcpy(block->portName, name.constData(), std::min<size_t>(size_t(name.size()), sizeof block->portName - 1));
    block->portNumber = static_cast<uint32_t>(port);
    block->repeat = repeat ? 1 : 0;
    VndBtNotifyBlock* raw = block.get();
    m_pendingNotify.push_back(std::move(block));
    const VndBtResult r = m_api.Call<BtNotifyCOMMFn>("BtNotifyCOMM", VndBtWindow(GetSafeHwnd()),
                                                     uint32_t(WM_APP_NOTIFYCOMM), raw);
    LTRACE("CFileSharingUtilityBtWnd::ExeNotifyCOMM _BtNotifyCOMM<Port:%d,%d/%d>\n", port, r.ret, r.status);
    // A refused request still posts START, ERROR and END to this window, so the END notice frees
    // the block as usual.
    if (!r.Ok()) {
        PostFailedRequest(WM_APP_NOTIFYCOMM, VNDBTAPI_NM_NOTIFYCOMM_START, VNDBTAPI_NM_NOTIFYCOMM_ERROR,
                          VNDBTAPI_NM_NOTIFYCOMM_END, raw);
    }
}

void CFileSharingUtilityBtWnd::OnAppNotifyCom(plat::WPARAM code, plat::LPARAM lParam)
{
    auto* raw = reinterpret_cast<VndBtNotifyBlock*>(lParam);
    auto it = std::find_if(m_pendingNotify.begin(), m_pendingNotify.end(),
                           [raw](const std::unique_ptr<VndBtNotifyBlock>& block) { return block.get() == raw; });
    // Only pointers to pending blocks are accepted; a stray or already freed pointer is only
    // traced.
    if (raw == nullptr || it == m_pendingNotify.end()) {
        LTRACE("CFileSharingUtilityBtWnd::OnAppNotifyCom InvalidParameter <NULL>\n");
        return;
    }
    const VndBtNotifyBlock& block = **it;
    const int port = static_cast<int>(block.portNumber);
    const auto* known = std::find_if(std::begin(kNotifyCommNames), std::end(kNotifyCommNames),
                                     [code](const CodeName& c) { return c.code == code; });
    if (known == std::end(kNotifyCommNames)) {
        LTRACE("CFileSharingUtilityBtWnd::OnAppNotifyCom 不定のステータス\n");
        m_pendingNotify.erase(it);
        return;
    }
    LTRACE("CFileSharingUtilityBtWnd::OnAppNotifyCom %s<Port:%d> Result( %d )\n", known->name, port, block.status);
    // A disconnect starts a mode-1 watch and a connect a mode-2 watch, each in a new block, while
    // the old block waits for its own END.
    const bool rearm = block.repeat != 0 && IsVndBtLinkPort(port);
    if (code == VNDBTAPI_NM_NOTIFYCOMM_DISCONNECTED && rearm) {
        ExeNotifyCOMM(1, port, true);
    } else if (code == VNDBTAPI_NM_NOTIFYCOMM_CONNECTED && rearm) {
        ExeNotifyCOMM(2, port, true);
    } else if (code == VNDBTAPI_NM_NOTIFYCOMM_END) {
        // ExeNotifyCOMM may have grown the list: find the block again.
        m_pendingNotify.erase(std::find_if(m_pendingNotify.begin(), m_pendingNotify.end(),
                                           [raw](const std::unique_ptr<VndBtNotifyBlock>& b) { return b.get() == raw; }));
    }
}

void CFileSharingUtilityBtWnd::PostFailedRequest(plat::UINT message, uint32_t start, uint32_t result, uint32_t end,
                                                 const void* block)
{
    const plat::HWND self = GetSafeHwnd();
    // The block's address travels in lParam, matching how the stack reports real notices.
    const auto lParam = static_cast<plat::LPARAM>(reinterpret_cast<uintptr_t>(block));
    // Posted in this order, so the handler sees the same sequence a failed watch from the stack
    // would produce.
    plat::PostMessage(self, message, start, lParam);
    plat::PostMessage(self, message, result, lParam);
    plat::PostMessage(self, message, end, lParam);
}
