/*
 * Runs the PC's access point through the vendor library. Initialize calls Load, initialises the
 * library's API and reads the adapter record into m_adapter. Adapter, Ssid and AdapterDescription
 * read fields of that record at fixed offsets. It then starts a thread that registers Callback,
 * which turns link events into m_linkUp and m_linkDown for WaitLink to consume. Uninitialize
 * undoes this in reverse: stop the access point, end and join the thread (which deregisters),
 * uninitialise the API and Unload. Each shown operation checks m_bInit first.
 */
#include "service/WirelessCtrlMyWifi.h"
#include "service/MyWifiRecord.h"

#include "platform/Clock.h"
#include "platform/Wlan.h"
#include "shell/Trace.h"

#include <QHostAddress>
#include <QtEndian>

#include <openssl/rand.h>

using namespace svc;
using namespace mywifi;

const QString CWirelessCtrlMyWifi::kProfileName = QStringLiteral("LUMATRA");

namespace {

// A 63-character key, the upper bound for a WPA passphrase.
constexpr int kKeyLength = 63;
// 50 checks of 100 ms each bound a link wait to about 5 s.
constexpr int kLinkChecks = 50;
constexpr int64_t kLinkCheckMs = 100;

} // namespace

CWirelessCtrlMyWifi::CWirelessCtrlMyWifi()
{
    LTRACE("CWirelessCtrlMyWifi Load\n");
}

// Joining the callback thread here means the callback's context never outlives the object.
CWirelessCtrlMyWifi::~CWirelessCtrlMyWifi()
{
    LTRACE("CWirelessCtrlMyWifi Unload\n");
    Uninitialize();
}

// Each random byte maps to r % 95 + 32, a printable ASCII character from 32 to 126; byte 200, for
// example, gives 200 % 95 + 32 = 42, '*'. Backslash, both quotes and comma are dropped, so further
// batches are drawn until 63 characters remain. A failed RAND_bytes gives an empty key.
QString CWirelessCtrlMyWifi::MakeKey()
{
    QString key;
    while (key.size() < kKeyLength) {
        uint8_t random[kKeyLength];
        if (RAND_bytes(random, sizeof(random)) != 1) {
            return {};
        }
        for (uint8_t r : random) {
            const char c = char(r % 95 + 32);
            if (c != '\\' && c != '"' && c != '\'' && c != ',' && key.size() < kKeyLength) {
                key += QLatin1Char(c);
            }
        }
    }
    return key;
}

uint32_t CWirelessCtrlMyWifi::Adapter() const
{
    // This is only meaningful after Initialize has filled m_adapter; the id is stored
    // little-endian in the record.
    return qFromLittleEndian<uint32_t>(m_adapter.constData() + MYWIFI_ADAPTER_ID_OFFSET);
}

QString CWirelessCtrlMyWifi::Ssid() const
{
    // The six MAC bytes become twelve uppercase hex digits: 00 1a 2b 3c 4d 5e gives
    // "DIRECT-QV-P001A2B3C4D5E".
    return QStringLiteral("DIRECT-QV-P") + QString::fromLatin1(m_adapter.mid(MYWIFI_ADAPTER_MAC_OFFSET, 6).toHex().toUpper());
}

QString CWirelessCtrlMyWifi::AdapterDescription() const
{
    // The length counts UTF-16 units, half the bytes from the offset to the record's end.
    return Utf16At(m_adapter, MYWIFI_ADAPTER_DESCRIPTION_OFFSET, (MYWIFI_ADAPTER_RECORD_SIZE - MYWIFI_ADAPTER_DESCRIPTION_OFFSET) / 2);
}

IWirelessBackend::Result CWirelessCtrlMyWifi::Initialize()
{
    if (m_bInit) {
        return LUMATRA_SERVICE_RESULT_SUCCESS;
    }
    if (!Load()) {
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    uint32_t result = WifiPanInitializePanApi();
    LTRACE("CWirelessCtrlMyWifi::Initialize WifiPanInitializePanApi <%s>\n", ResultText(result));
    if (result != MYWIFI_SUCCESS) {
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    m_adapter = QByteArray(MYWIFI_ADAPTER_RECORD_SIZE, '\0');
    // The size field tells the library how large the buffer it may fill is.
    m_headerA.size = MYWIFI_ADAPTER_RECORD_SIZE;
    result = WifiPanGetPanAdapter(&m_headerA, reinterpret_cast<uint8_t*>(m_adapter.data()));
    LTRACE("CWirelessCtrlMyWifi::Initialize WifiPanGetPanAdapter <%s>\n", ResultText(result));
    if (result != MYWIFI_SUCCESS) {
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    m_bInit = true;
    if (!m_callbackThread.joinable()) {
        m_quit.Reset();
        m_registered.Reset();
        m_callbackThread = std::thread([this] { CallbackThread(); });
        // CallbackThread signals m_registered even when registration fails, so this wait always
        // ends.
        m_registered.Wait(); // so that the first start already reports its link
    }
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

// The access point is stopped while the API is still up. The thread is joined, and deregisters the
// callback, before the API is uninitialised. m_quit is set even when not initialised, so a thread
// left running still ends.
void CWirelessCtrlMyWifi::Uninitialize()
{
    if (m_bInit) {
        DeactivateProfile();
    }
    m_quit.Set();
    if (m_callbackThread.joinable()) {
        m_callbackThread.join();
    }
    if (m_bInit) {
        const uint32_t result = WifiPanUninitializePanApi();
        LTRACE("CWirelessCtrlMyWifi::Uninitialize WifiPanUninitializePanApi <%s>\n", ResultText(result));
    }
    m_bInit = false;
    Unload();
}

void CWirelessCtrlMyWifi::CallbackThread()
{
    MyWifiCallbackRecord record{&CWirelessCtrlMyWifi::Callback, this};
    const uint32_t result = WifiPanRegisterVendorCallback(&record);
    LTRACE("CallbackThread WifiPanRegisterVendorCallback <%08X/%08X>\n", result, 0u);
    m_registered.Set();
    if (result != MYWIFI_SUCCESS) {
        return;
    }
    // Blocks until Uninitialize sets m_quit; only then is the callback deregistered. A failed
    // registration returns above without waiting.
    m_quit.Wait();
    WifiPanDeregisterVendorCallback(&CWirelessCtrlMyWifi::Callback);
}

void CWirelessCtrlMyWifi::Callback(const MyWifiEvent* event, void* context)
{
    auto* self = static_cast<CWirelessCtrlMyWifi*>(context);
    // Only link up and link down set events; any other event type is only traced.
    switch (event->type) {
    case MYWIFI_LINK_UP_EVENT:
        LTRACE("CWirelessCtrlMyWifi Callback VENDOR_WIFI_LINK_UP_EVENT<%08X>\n", event->value);
        self->m_linkUp.Set();
        break;
    case MYWIFI_LINK_DOWN_EVENT:
        LTRACE("CWirelessCtrlMyWifi Callback VENDOR_WIFI_LINK_DOWN_EVENT<%08X>\n", event->value);
        self->m_linkDown.Set();
        break;
    default:
        LTRACE("CWirelessCtrlMyWifi Callback default<%08X> <%08X>\n", event->type, event->value);
        break;
    }
}

void CWirelessCtrlMyWifi::WaitLink(plat::CEvent& event)
{
    // TryTake consumes the event, so a signal that came before the wait ends it with no sleep at
    // all. A timeout looks the same to the caller as a success.
    for (int check = 0; check < kLinkChecks && !event.TryTake(); ++check) {
        plat::CTimerService::Instance().Sleep(kLinkCheckMs);
    }
}

IWirelessBackend::Result CWirelessCtrlMyWifi::GetAdapterState(bool* state)
{
    *state = false;
    if (!m_bInit) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    uint8_t associated = 0;
    if (WifiPanIsPanAssociated(Adapter(), &associated) != MYWIFI_SUCCESS) {
        return LUMATRA_SERVICE_RESULT_API_ERROR;
    }
    *state = associated != 0;
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

IWirelessBackend::Result CWirelessCtrlMyWifi::GetRadioState(bool* on)
{
    *on = false;
    if (!m_bInit) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    uint32_t state = 0;
    if (WifiPanGetRadioState(Adapter(), &state) != MYWIFI_SUCCESS) {
        return LUMATRA_SERVICE_RESULT_API_ERROR;
    }
    *on = state != 0;
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

IWirelessBackend::Result CWirelessCtrlMyWifi::SetRadioState(bool on)
{
    if (!m_bInit) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    uint32_t state = 0;
    uint32_t result = WifiPanGetRadioState(Adapter(), &state);
    LTRACE("CWirelessCtrlMyWifi::SetRadioState WifiPanGetRadioState <%s>\n", ResultText(result));
    if (result != MYWIFI_SUCCESS) {
        return LUMATRA_SERVICE_RESULT_API_ERROR;
    }
    // The radio is written only when its current state differs, so a repeated request answers
    // success without a second call.
    if ((state != 0) == on) {
        return LUMATRA_SERVICE_RESULT_SUCCESS;
    }
    result = WifiPanSetRadioState(Adapter(), on ? 1 : 0);
    LTRACE("CWirelessCtrlMyWifi::SetRadioState WifiPanSetRadioState <%s>\n", ResultText(result));
    return result == MYWIFI_SUCCESS ? LUMATRA_SERVICE_RESULT_SUCCESS : LUMATRA_SERVICE_RESULT_API_ERROR;
}

// Matches adapters by the description text in the record and looks only at each adapter's first
// IPv4 text; one that does not parse is skipped. No match gives FAILED, which callers poll on.
IWirelessBackend::Result CWirelessCtrlMyWifi::GetIpV4(std::array<uint8_t, 4>* octets)
{
    octets->fill(0);
    if (!m_bInit) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    std::vector<plat::NetAdapterInfo> adapters;
    if (plat::Wlan().Adapters(&adapters) != plat::WLAN_OK) {
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    const QString description = AdapterDescription();
    for (const plat::NetAdapterInfo& adapter : adapters) {
        if (adapter.description != description || adapter.ipv4.isEmpty()) {
            continue;
        }
        bool ok = false;
        const quint32 value = QHostAddress(adapter.ipv4.first()).toIPv4Address(&ok);
        if (!ok || (value >> 16) == 0xA9FE) {
            continue; // link-local: not yet the access point's address
        }
        *octets = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        return LUMATRA_SERVICE_RESULT_SUCCESS;
    }
    return LUMATRA_SERVICE_RESULT_FAILED;
}

IWirelessBackend::Result CWirelessCtrlMyWifi::GetSSID(QString* ssid)
{
    ssid->clear();
    if (!m_bInit) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    *ssid = Ssid();
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}
