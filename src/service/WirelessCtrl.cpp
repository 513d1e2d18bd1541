/*
 * Turns one command-channel request into one back-end call and one reply text. GetCommand reads
 * the leading number, and CommandName rejects unknown numbers. Command 6 goes to DispatchSetRadio
 * and the rest go to Dispatch. Both call the back end that Selected picks from m_bNative. Replies
 * take the forms "code", "code,flag", "code,text" or "code,a.b.c.d". Initialize fixes m_bNative
 * and m_bInit once. Until it succeeds, every command except 1 and 2 answers NOT_INITIALIZED, and
 * Shutdown clears m_bInit again.
 */
#include "service/WirelessCtrl.h"

#include "platform/WinVersion.h"
#include "service/BackendFactory.h"
#include "shell/Trace.h"

#include <limits>
#include <optional>

using namespace svc;

namespace {

// The trace name of a command number; null for numbers without one.
const char* CommandName(int command)
{
    switch (command) {
    case LUMATRA_SERVICE_COMMAND_INITIALIZE: return "LUMATRA_SERVICE_COMMAND_INITIALIZE";
    case LUMATRA_SERVICE_COMMAND_UNINITIALIZE: return "LUMATRA_SERVICE_COMMAND_UNINITIALIZE";
    case LUMATRA_SERVICE_COMMAND_GETADAPTORSTATE: return "LUMATRA_SERVICE_COMMAND_GETADAPTORSTATE";
    case LUMATRA_SERVICE_COMMAND_GETRADIOSTATE: return "LUMATRA_SERVICE_COMMAND_GETRADIOSTATE";
    case LUMATRA_SERVICE_COMMAND_SETRADIOSTATE: return "LUMATRA_SERVICE_COMMAND_SETRADIOSTATE";
    case LUMATRA_SERVICE_COMMAND_GETIPV4: return "LUMATRA_SERVICE_COMMAND_GETIPV4";
    case LUMATRA_SERVICE_COMMAND_GETPASSWORD: return "LUMATRA_SERVICE_COMMAND_GETPASSWORD";
    case LUMATRA_SERVICE_COMMAND_GETSSID: return "LUMATRA_SERVICE_COMMAND_GETSSID";
    case LUMATRA_SERVICE_COMMAND_ACTIVATEPROFILE: return "LUMATRA_SERVICE_COMMAND_ACTIVATEPROFILE";
    case LUMATRA_SERVICE_COMMAND_DEACTIVATEPROFILE: return "LUMATRA_SERVICE_COMMAND_DEACTIVATEPROFILE";
    case LUMATRA_SERVICE_COMMAND_CREATEPROFILE: return "LUMATRA_SERVICE_COMMAND_CREATEPROFILE";
    case LUMATRA_SERVICE_COMMAND_DELETEPROFILE: return "LUMATRA_SERVICE_COMMAND_DELETEPROFILE";
    default: return nullptr;
    }
}

// A decimal number at position pos of text, after optional blanks and a
// sign, as the C library's "%d" reads it; nothing when there are no digits
// or the value does not fit.
std::optional<int> ReadDecimal(const QString& text, qsizetype pos)
{
    // Only spaces and tabs count as blanks, and the text after the digits is ignored: "  -12,3"
    // reads -12 and "5abc" reads 5, while "+" or "" read nothing.
    while (pos < text.size() && (text.at(pos) == QLatin1Char(' ') || text.at(pos) == QLatin1Char('\t'))) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text.at(pos) == QLatin1Char('-') || text.at(pos) == QLatin1Char('+'))) {
        negative = text.at(pos) == QLatin1Char('-');
        ++pos;
    }
    int64_t value = 0;
    const qsizetype first = pos;
    while (pos < text.size() && text.at(pos) >= QLatin1Char('0') && text.at(pos) <= QLatin1Char('9')) {
        value = value * 10 + (text.at(pos).unicode() - '0');
        // The bound is INT_MAX + 1 so that "-2147483648" still fits. Stopping as soon as it is
        // passed keeps a long run of digits from overflowing the 64-bit sum. "2147483648" passes
        // here but is rejected below once its sign is known.
        if (value > int64_t(std::numeric_limits<int>::max()) + 1) {
            return std::nullopt;
        }
        ++pos;
    }
    if (pos == first) {
        return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

QString Code(ServiceResult result)
{
    return QString::number(result);
}

QString CodeAndFlag(ServiceResult result, bool flag)
{
    // The flag shows only on success: (0, true) gives "0,1", and a failure code with a true flag
    // gives that code followed by ",0".
    return QStringLiteral("%1,%2").arg(result).arg(flag && result == LUMATRA_SERVICE_RESULT_SUCCESS ? 1 : 0);
}

QString CodeAndText(ServiceResult result, const QString& text)
{
    // The comma is always written, so a failure reads as "code," with nothing after it.
    return QStringLiteral("%1,").arg(result) + (result == LUMATRA_SERVICE_RESULT_SUCCESS ? text : QString());
}

} // namespace

CWirelessCtrl::CWirelessCtrl(std::unique_ptr<IWirelessBackend> vendorAccessPoint,
                             std::unique_ptr<IWirelessBackend> hostedNetwork)
    : m_myWifi(std::move(vendorAccessPoint)), m_native(std::move(hostedNetwork))
{
}

std::unique_ptr<CWirelessCtrl> CWirelessCtrl::CreateForPlatform()
{
    return std::make_unique<CWirelessCtrl>(MakeVendorAccessPointBackend(), MakeHostedNetworkBackend());
}

CWirelessCtrl::~CWirelessCtrl() = default;

// Once a back end is ready, later calls ignore osId and answer success. A null back end counts as
// one that failed to initialise.
ServiceResult CWirelessCtrl::Initialize(uint16_t osId)
{
    if (!m_bInit) {
        const auto init = [](IWirelessBackend* backend) {
            return backend && backend->Initialize() == LUMATRA_SERVICE_RESULT_SUCCESS;
        };
        if (osId == plat::CWinVersion::OS_GENERATION_1) {
            // The vendor access point is used only with the hosted network
            // also available; there is no fall-back to the hosted network alone.
            if (init(m_myWifi.get())) {
                if (init(m_native.get())) {
                    m_bInit = true;
                    m_bNative = false;
                } else {
                    // This closes the vendor access point again when the hosted network fails, so
                    // a failed call leaves nothing open and can be retried.
                    m_myWifi->Uninitialize();
                }
            }
        } else if (osId == plat::CWinVersion::OS_GENERATION_2 || osId == plat::CWinVersion::OS_LATER) {
            // This is set before the attempt, so Selected points at the hosted network even when
            // its initialisation fails; Dispatch still answers NOT_INITIALIZED because m_bInit
            // stays false.
            m_bNative = true;
            m_bInit = init(m_native.get());
        }
    }
    return m_bInit ? LUMATRA_SERVICE_RESULT_SUCCESS : LUMATRA_SERVICE_RESULT_NOT_INITIALIZED;
}

// Both back ends are uninitialised whichever was selected, which relies on Uninitialize being
// harmless on one never initialised. m_bNative keeps its value.
void CWirelessCtrl::Shutdown()
{
    if (m_bInit) {
        Selected()->DeactivateProfile();
    }
    if (m_native) {
        m_native->Uninitialize();
    }
    if (m_myWifi) {
        m_myWifi->Uninitialize();
    }
    m_bInit = false;
}

// The back-end results are ignored. Before initialisation the call does nothing.
void CWirelessCtrl::DeleteAccessPointProfile()
{
    if (!m_bInit) {
        return;
    }
    IWirelessBackend* backend = Selected();
    backend->DeactivateProfile();
    backend->DeleteProfile();
}

IWirelessBackend* CWirelessCtrl::Selected() const
{
    return m_bNative ? m_native.get() : m_myWifi.get();
}

// An unknown number is traced as unknown and gets an empty reply. A parameter DispatchSetRadio
// rejects gets the FAILED code alone. A password reply such as "0,abc" is traced as "0,****".
QString CWirelessCtrl::GetCommand(const QString& request)
{
    const std::optional<int> number = ReadDecimal(request, 0);
    if (!number) {
        return {};
    }
    const char* name = CommandName(*number);
    LTRACE("GetCommand %s\n", name ? name : "LUMATRA_SERVICE_COMMAND_UNKNOWN");
    if (!name) {
        return {};
    }
    // Command 6 takes its own path because its parameter must be checked before readiness;
    // Dispatch checks readiness only.
    QString reply = *number == LUMATRA_SERVICE_COMMAND_SETRADIOSTATE ? DispatchSetRadio(request)
                                                                      : Dispatch(*number, request);
    if (reply.isEmpty()) {
        return Code(LUMATRA_SERVICE_RESULT_FAILED); // a bad parameter: no "Return" line
    }
    // The key must not reach the trace.
    const QString shown = *number == LUMATRA_SERVICE_COMMAND_GETPASSWORD
                              ? reply.left(reply.indexOf(QLatin1Char(',')) + 1) + QStringLiteral("****")
                              : reply;
    LTRACE("           Return [%s]\n", qUtf8Printable(shown));
    return reply;
}

// Command 6: its parameter is checked before whether a back end is ready.
// An empty result stands for a missing or non-numeric parameter.
QString CWirelessCtrl::DispatchSetRadio(const QString& request)
{
    // The parameter follows the first comma: "6,1" switches the radio on, "6,0" off, and "6, 7" on
    // (any non-zero value). "6" or "6,x" gives the empty reply that GetCommand turns into FAILED.
    const qsizetype comma = request.indexOf(QLatin1Char(','));
    const std::optional<int> parameter = comma < 0 ? std::nullopt : ReadDecimal(request, comma + 1);
    if (!parameter) {
        return {};
    }
    if (!m_bInit) {
        return Code(LUMATRA_SERVICE_RESULT_NOT_INITIALIZED);
    }
    return Code(Selected()->SetRadioState(*parameter != 0));
}

QString CWirelessCtrl::Dispatch(int command, const QString& request)
{
    Q_UNUSED(request); // the parameter of command 14 is ignored
    // Commands 1 and 2 answer success without touching any back end; here they never change the
    // controller's state.
    if (command == LUMATRA_SERVICE_COMMAND_INITIALIZE || command == LUMATRA_SERVICE_COMMAND_UNINITIALIZE) {
        return Code(LUMATRA_SERVICE_RESULT_SUCCESS);
    }
    const bool ready = m_bInit;
    IWirelessBackend* backend = Selected();
    const ServiceResult notInit = LUMATRA_SERVICE_RESULT_NOT_INITIALIZED;
    // Zero-initialised so that a not-ready or failed query still formats as "code,0" or "code,"
    // with nothing after it.
    bool flag = false;
    QString text;
    ServiceResult result = notInit;
    switch (command) {
    case LUMATRA_SERVICE_COMMAND_GETADAPTORSTATE:
        result = ready ? backend->GetAdapterState(&flag) : notInit;
        return CodeAndFlag(result, flag);
    case LUMATRA_SERVICE_COMMAND_GETRADIOSTATE:
        result = ready ? backend->GetRadioState(&flag) : notInit;
        return CodeAndFlag(result, flag);
    case LUMATRA_SERVICE_COMMAND_GETIPV4: {
        std::array<uint8_t, 4> octets{};
        result = ready ? backend->GetIpV4(&octets) : notInit;
        if (result != LUMATRA_SERVICE_RESULT_SUCCESS) {
            return Code(result);
        }
        return QStringLiteral("%1,%2.%3.%4.%5").arg(result).arg(octets[0]).arg(octets[1]).arg(octets[2]).arg(octets[3]);
    }
    case LUMATRA_SERVICE_COMMAND_GETPASSWORD:
        result = ready ? backend->GetPassword(&text) : notInit;
        return CodeAndText(result, text);
    case LUMATRA_SERVICE_COMMAND_GETSSID:
        result = ready ? backend->GetSSID(&text) : notInit;
        return CodeAndText(result, text);
    case LUMATRA_SERVICE_COMMAND_ACTIVATEPROFILE:
        return Code(ready ? backend->ActivateProfile() : notInit);
    case LUMATRA_SERVICE_COMMAND_DEACTIVATEPROFILE:
        return Code(ready ? backend->DeactivateProfile() : notInit);
    case LUMATRA_SERVICE_COMMAND_CREATEPROFILE:
        return Code(ready ? backend->CreateProfile() : notInit);
    case LUMATRA_SERVICE_COMMAND_DELETEPROFILE:
        return Code(ready ? backend->DeleteProfile() : notInit);
    default:
        return {};
    }
}
