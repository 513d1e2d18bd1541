/*
 * Simulates a wireless access-point back end of one of two kinds, a vendor access point or a
 * hosted network, whose result codes and behaviour differ by kind. All state (initialised, both
 * radio switches, access point up, profile key, scripted failures) sits behind m_lock; activation
 * and stop release it while sleeping on the process clock and take it again to commit. Initialize
 * must succeed first, most calls return NOT_READY until then, and the access point comes up only
 * once a profile key exists and both radio switches are on.
 */
#include "service/SimWirelessBackend.h"

#include "platform/Clock.h"
#include "shell/Trace.h"

#include <openssl/rand.h>

using namespace svc;

namespace {
// The simulated adapter's hardware address and the access point's address.
constexpr uint8_t kMac[6] = {0x02, 0x4C, 0x55, 0x4D, 0x41, 0x01};
constexpr std::array<uint8_t, 4> kVendorAddress = {192, 168, 173, 1};
constexpr std::array<uint8_t, 4> kHostedAddress = {192, 168, 137, 1};

// Draws count characters of alphabet with a cryptographic source; empty
// when the source fails.
QString DrawFrom(const QString& alphabet, int count)
{
    QString out;
    // Each character costs one random byte taken modulo the alphabet size, e.g. byte 200 over a
    // 64-character alphabet picks index 8.
    while (out.size() < count) {
        unsigned char byte = 0;
        // One failed draw discards the partial result, so callers see either a full-length text or
        // an empty one.
        if (RAND_bytes(&byte, 1) != 1) {
            return {};
        }
        out.append(alphabet.at(byte % alphabet.size()));
    }
    return out;
}
} // namespace

CSimWirelessBackend::CSimWirelessBackend(Kind kind) : m_kind(kind) {}

IWirelessBackend::Result CSimWirelessBackend::Initialize()
{
    std::lock_guard guard(m_lock);
    // Repeat calls succeed without re-checking the adapter, so clearing SetAdapterPresent
    // afterwards has no effect until Uninitialize.
    if (m_initialized) {
        return LUMATRA_SERVICE_RESULT_SUCCESS;
    }
    if (!m_adapterPresent || Failing(Op::Initialize)) {
        LTRACE("CSimWirelessBackend::Initialize no adapter\n");
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    m_initialized = true;
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

void CSimWirelessBackend::Uninitialize()
{
    // The access point is taken down before the flag clears, since DeactivateProfile needs the
    // back end still initialised to do so.
    DeactivateProfile();
    std::lock_guard guard(m_lock);
    m_initialized = false;
}

bool CSimWirelessBackend::IsInitialized() const
{
    std::lock_guard guard(m_lock);
    return m_initialized;
}

IWirelessBackend::Result CSimWirelessBackend::GetAdapterState(bool* state)
{
    *state = false;
    std::lock_guard guard(m_lock);
    if (!m_initialized) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    if (Failing(Op::GetAdapterState)) {
        return ApiFailure();
    }
    // The vendor access point reports an associated access point; the hosted
    // network the hardware radio switch.
    *state = m_kind == Kind::VendorAccessPoint ? m_apUp : m_hardwareRadio;
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

IWirelessBackend::Result CSimWirelessBackend::GetRadioState(bool* on)
{
    *on = false;
    std::lock_guard guard(m_lock);
    if (!m_initialized) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    if (Failing(Op::GetRadioState)) {
        return ApiFailure();
    }
    *on = m_radio && m_hardwareRadio;
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

IWirelessBackend::Result CSimWirelessBackend::SetRadioState(bool on)
{
    std::lock_guard guard(m_lock);
    if (!m_initialized) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    if (Failing(Op::SetRadioState)) {
        return ApiFailure();
    }
    m_radio = on;
    if (!on) {
        m_apUp = false; // the access point cannot outlive its radio
    }
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

IWirelessBackend::Result CSimWirelessBackend::GetIpV4(std::array<uint8_t, 4>* octets)
{
    octets->fill(0);
    std::lock_guard guard(m_lock);
    if (!m_initialized) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    // The address appears only kAddressMs after the access point came up; before that, or while it
    // is down, the call fails without using up a scripted miss.
    if (Failing(Op::GetIpV4) || !m_apUp || plat::NowMs() - m_upSinceMs < kAddressMs) {
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    // Each scripted miss fails one otherwise ready call, e.g. SetAddressMisses(2) makes the first
    // two such calls fail and the third succeed.
    if (m_addressMisses > 0) {
        --m_addressMisses;
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    *octets = m_kind == Kind::VendorAccessPoint ? kVendorAddress : kHostedAddress;
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

IWirelessBackend::Result CSimWirelessBackend::GetPassword(QString* key)
{
    key->clear();
    std::lock_guard guard(m_lock);
    if (!m_initialized) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    if (Failing(Op::GetPassword)) {
        return ApiFailure();
    }
    if (m_kind == Kind::VendorAccessPoint && !m_apUp) {
        return LUMATRA_SERVICE_RESULT_API_ERROR; // no current profile to read
    }
    // An initialised back end without a profile has no key to give; the kinds differ only in the
    // result code.
    if (m_profileKey.isEmpty()) {
        return m_kind == Kind::VendorAccessPoint ? LUMATRA_SERVICE_RESULT_API_ERROR : LUMATRA_SERVICE_RESULT_FAILED;
    }
    *key = m_profileKey;
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

IWirelessBackend::Result CSimWirelessBackend::GetSSID(QString* ssid)
{
    ssid->clear();
    std::lock_guard guard(m_lock);
    if (!m_initialized) {
        // The hosted network knows no MAC before it is initialised.
        return m_kind == Kind::VendorAccessPoint ? LUMATRA_SERVICE_RESULT_NOT_READY : LUMATRA_SERVICE_RESULT_FAILED;
    }
    if (Failing(Op::GetSSID)) {
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    *ssid = SsidFromMac();
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

IWirelessBackend::Result CSimWirelessBackend::ActivateProfile()
{
    {
        std::lock_guard guard(m_lock);
        if (!m_initialized) {
            return LUMATRA_SERVICE_RESULT_NOT_READY;
        }
        if (Failing(Op::ActivateProfile)) {
            return ApiFailure();
        }
        // Activating an access point already up is a success that does not count as an activation.
        if (m_apUp) {
            return LUMATRA_SERVICE_RESULT_SUCCESS;
        }
        if (m_profileKey.isEmpty()) {
            // The hosted network starts nothing without its profile; the
            // vendor library finds no profile to start.
            return m_kind == Kind::HostedNetwork ? LUMATRA_SERVICE_RESULT_SUCCESS : LUMATRA_SERVICE_RESULT_API_ERROR;
        }
        if (!m_radio || !m_hardwareRadio) {
            return ApiFailure();
        }
    }
    // The lock is dropped for the toggle wait and the link delay, so queries and scripting calls
    // are served meanwhile; the up state is committed only after both.
    WaitForToggle();
    plat::CTimerService::Instance().Sleep(kLinkMs);
    std::lock_guard guard(m_lock);
    m_apUp = true;
    m_upSinceMs = plat::NowMs();
    ++m_activations;
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

IWirelessBackend::Result CSimWirelessBackend::DeactivateProfile()
{
    {
        std::lock_guard guard(m_lock);
        if (!m_initialized) {
            return LUMATRA_SERVICE_RESULT_NOT_READY;
        }
        if (Failing(Op::DeactivateProfile)) {
            return ApiFailure();
        }
        if (!m_apUp) {
            return LUMATRA_SERVICE_RESULT_SUCCESS;
        }
    }
    // The timed teardown is shared with Stop, which itself checks neither initialisation nor
    // scripted failures.
    return Stop();
}

IWirelessBackend::Result CSimWirelessBackend::Stop()
{
    WaitForToggle();
    plat::CTimerService::Instance().Sleep(kLinkMs);
    std::lock_guard guard(m_lock);
    m_apUp = false;
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

IWirelessBackend::Result CSimWirelessBackend::CreateProfile()
{
    std::lock_guard guard(m_lock);
    if (!m_initialized) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    if (Failing(Op::CreateProfile)) {
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    // An existing key is kept, so creating a profile twice leaves its key unchanged.
    if (!m_profileKey.isEmpty()) {
        return LUMATRA_SERVICE_RESULT_SUCCESS;
    }
    m_profileKey = MakeKey(m_kind);
    // An empty key means the random source failed, which leaves the back end without a profile.
    return m_profileKey.isEmpty() ? LUMATRA_SERVICE_RESULT_FAILED : LUMATRA_SERVICE_RESULT_SUCCESS;
}

IWirelessBackend::Result CSimWirelessBackend::DeleteProfile()
{
    {
        std::lock_guard guard(m_lock);
        if (!m_initialized) {
            return LUMATRA_SERVICE_RESULT_NOT_READY;
        }
        if (Failing(Op::DeleteProfile)) {
            return ApiFailure();
        }
        // Only the vendor kind reports a missing profile; the hosted network treats deleting
        // nothing as success once stopped.
        if (m_kind == Kind::VendorAccessPoint && m_profileKey.isEmpty()) {
            return LUMATRA_SERVICE_RESULT_NO_PROFILE;
        }
    }
    // The key is cleared only if stopping succeeds, so a failed stop keeps the profile.
    const Result stopped = DeactivateProfile();
    if (stopped != LUMATRA_SERVICE_RESULT_SUCCESS) {
        return stopped;
    }
    std::lock_guard guard(m_lock);
    m_profileKey.clear();
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

void CSimWirelessBackend::SetAdapterPresent(bool present)
{
    std::lock_guard guard(m_lock);
    m_adapterPresent = present;
}

void CSimWirelessBackend::SetHardwareRadio(bool on)
{
    std::lock_guard guard(m_lock);
    m_hardwareRadio = on;
    if (!on) {
        // Turning the hardware switch off drops the access point at once, without the link delay a
        // Stop takes.
        m_apUp = false;
    }
}

void CSimWirelessBackend::SetFailing(Op op, bool failing)
{
    std::lock_guard guard(m_lock);
    if (failing) {
        m_failing.insert(op);
    } else {
        m_failing.erase(op);
    }
}

void CSimWirelessBackend::SetAddressMisses(int count)
{
    std::lock_guard guard(m_lock);
    m_addressMisses = count;
}

bool CSimWirelessBackend::IsAccessPointUp() const
{
    std::lock_guard guard(m_lock);
    return m_apUp;
}

bool CSimWirelessBackend::HasProfile() const
{
    std::lock_guard guard(m_lock);
    return !m_profileKey.isEmpty();
}

int CSimWirelessBackend::Activations() const
{
    std::lock_guard guard(m_lock);
    return m_activations;
}

bool CSimWirelessBackend::Failing(Op op) const
{
    return m_failing.count(op) != 0;
}

IWirelessBackend::Result CSimWirelessBackend::ApiFailure() const
{
    return m_kind == Kind::VendorAccessPoint ? LUMATRA_SERVICE_RESULT_API_ERROR : LUMATRA_SERVICE_RESULT_FAILED;
}

// The hosted network is started and stopped by a platform command that
// refuses two toggles within the same second: the second waits.
void CSimWirelessBackend::WaitForToggle()
{
    if (m_kind != Kind::HostedNetwork) {
        return;
    }
    int64_t waitMs = 0;
    {
        std::lock_guard guard(m_lock);
        const int64_t now = plat::NowMs();
        // A negative m_lastToggleMs counts as no earlier toggle; otherwise the wait is the rest of
        // the second, e.g. a toggle 300 ms after the last waits 700 ms.
        if (m_lastToggleMs >= 0 && now - m_lastToggleMs < 1000) {
            waitMs = 1000 - (now - m_lastToggleMs);
        }
    }
    plat::CTimerService::Instance().Sleep(waitMs);
    std::lock_guard guard(m_lock);
    // Stamped after the wait, so the next toggle is measured from when this one actually happened.
    m_lastToggleMs = plat::NowMs();
}

QString CSimWirelessBackend::SsidFromMac() const
{
    QString ssid = m_kind == Kind::VendorAccessPoint ? QStringLiteral("DIRECT-QV-P") : QStringLiteral("DIRECT_QV_P");
    for (uint8_t byte : kMac) {
        // Each of the six hardware-address bytes is appended as two upper-case hex digits after
        // the kind's prefix.
        ssid += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    }
    return ssid;
}

QString CSimWirelessBackend::MakeKey(Kind kind)
{
    if (kind == Kind::HostedNetwork) {
        // 58 drawn characters between a leading and a trailing P give a 60-character key; a failed
        // draw yields an empty key rather than just the two P's.
        const QString body = DrawFrom(QStringLiteral("QWERTYUPASDFGHJKLZXCVBNMqwertyuiopasdfghjkzxcvbnm23456789!#~@*+-."), 58);
        return body.isEmpty() ? QString() : QStringLiteral("P") + body + QStringLiteral("P");
    }
    // Printable ASCII without the characters that would upset a quoted or
    // comma-separated text.
    QString alphabet;
    // Runs from space to tilde, 95 characters, leaving 91 after the four exclusions.
    for (char c = 0x20; c <= 0x7E; ++c) {
        if (c != '\\' && c != '"' && c != '\'' && c != ',') {
            alphabet.append(QLatin1Char(c));
        }
    }
    return DrawFrom(alphabet, 63);
}
