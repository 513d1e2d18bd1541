/*
 * Decides whether the main program may run and then runs it. Run calls Start, which reads the
 * diagnostic switches, parses the command line, takes the per-user and machine locks, checks
 * account, OS, architecture, PC model and the maker's utilities, prepares the store, and finally
 * creates the control window and runs its message loop. Start returns a refusal message id (0 for
 * a silent end) and sets two flags for what it built, so Run tears down exactly that. Commands
 * from other instances and exit signals go through DeliverCommand, which queues them in
 * m_pendingCommands until the window exists and posts them after that.
 */
#include "shell/FileSharingUtilityApp.h"

#include "driver/MiscCommon.h"
#include "link/LinkSessionData.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "resources/StringTable.h"
#include "shell/AppMessageBox.h"
#include "shell/AppMessages.h"
#include "shell/FileSharingUtilityCtrlWnd.h"
#include "shell/Trace.h"
#include "store/DataBase.h"

#include <algorithm>
#include <tuple>

namespace {

const QString kSupportListKey = QStringLiteral("Software\\Quillmark\\Lumatra\\Support");

// "/STARTUP" etc. compared without regard to case (invariant).
bool IsOption(const QString& argument, const char* option)
{
    // The whole argument must match, so "/STARTUPX" or "STARTUP" is not the option.
    return argument.compare(QLatin1String(option), Qt::CaseInsensitive) == 0;
}

// Reads an unsigned decimal number from text[pos] up to the terminator (or
// the end when terminator is 0); false when there are no digits.
bool ReadNumberUpTo(const QString& text, qsizetype* pos, QChar terminator, long long* value)
{
    // With a terminator, the field ends at its next occurrence from *pos. Example: text
    // "V10.03L11M01", *pos 1, terminator '.': end is 3, digits "10", value 10, *pos becomes 4
    // (past the '.'). A missing terminator fails without moving *pos.
    qsizetype end = terminator.isNull() ? text.size() : text.indexOf(terminator, *pos);
    if (end < 0) {
        return false;
    }
    const QString digits = text.mid(*pos, end - *pos);
    bool ok = false;
    *value = digits.toLongLong(&ok, 10);
    *pos = end + 1;
    // *pos has already moved past the terminator even when the digits do not parse, so callers
    // stop at the first false.
    return ok && !digits.isEmpty();
}

} // namespace

CCommandLine ParseCommandLine(const QStringList& arguments)
{
    CCommandLine line;
    // Scans in order and stops at the first recognised option: "/DBOARD /STOP" gives
    // START_MODE_DBOARD with stop false. Other arguments are skipped here.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        LTRACE("CommandLine(%d) = %s\n", static_cast<int>(i + 1), qUtf8Printable(argument));
        if (IsOption(argument, "/STARTUP")) {
            LTRACE("  /STARTUP\n");
            line.mode = START_MODE_STARTUP;
            break;
        }
        if (IsOption(argument, "/DBOARD")) {
            LTRACE("  /DBOARDn\n");
            line.mode = START_MODE_DBOARD;
            break;
        }
        if (IsOption(argument, "/STOP")) {
            LTRACE("  /STOP\n");
            line.stop = true;
            break;
        }
    }
    return line;
}

std::optional<QString> FirstUnknownOption(const QStringList& arguments)
{
    // The slash options match in any case but the dash options only exactly, so "--HELP" is
    // returned as unknown.
    for (const QString& argument : arguments) {
        const bool known = IsOption(argument, "/STARTUP") || IsOption(argument, "/DBOARD") ||
                           IsOption(argument, "/STOP") || argument == QLatin1String("--version") ||
                           argument == QLatin1String("--help") || argument == QLatin1String("-h");
        if (!known) {
            return argument;
        }
    }
    return std::nullopt;
}

bool IsHotkeyUtilityVersionSufficient(const QString& version)
{
    // The character at index 0 is never examined; parsing starts at index 1.
    if (version.size() < 2) {
        return false;
    }
    qsizetype pos = 1;
    long long major = 0;
    long long minor = 0;
    long long level = 0;
    long long sub = 0;
    // Each field needs its digits and its terminator, so "V10.03L11" fails at the missing 'M'.
    if (!ReadNumberUpTo(version, &pos, QLatin1Char('.'), &major) ||
        !ReadNumberUpTo(version, &pos, QLatin1Char('L'), &minor) ||
        !ReadNumberUpTo(version, &pos, QLatin1Char('M'), &level)) {
        return false;
    }
    // The sub-level runs to the build's "." or to the end.
    const bool hasBuild = version.indexOf(QLatin1Char('.'), pos) >= 0;
    if (!ReadNumberUpTo(version, &pos, hasBuild ? QChar(QLatin1Char('.')) : QChar(), &sub)) {
        return false;
    }
    // The tuples compare field by field from major down. V10.04L00M00 passes through minor 4 > 3
    // although its level is lower, and V09.99L99M99 fails at major.
    const auto have = std::make_tuple(major, minor, level, sub);
    const auto need = std::make_tuple(10LL, 3LL, 11LL, 1LL);
    if (have != need) {
        return have > need;
    }
    // Only the exact minimum reaches this point. Without a build it passes. With one, the rest of
    // the text must parse as a non-negative number: "V10.03L11M01.5" passes, while "V10.03L11M01."
    // (empty build) does not.
    if (!hasBuild) {
        return true;
    }
    bool ok = false;
    const long long build = version.mid(pos).toLongLong(&ok, 10);
    return ok && build >= 0;
}

bool CheckHotkeyUtility(const plat::ISystemInfo& system)
{
    // No version reported counts as insufficient.
    const auto version = system.HotkeyUtilityVersion();
    return version && IsHotkeyUtilityVersionSufficient(*version);
}

bool CheckWirelessUtility(const plat::ISystemInfo& system)
{
    // The wireless switch alone is enough. Otherwise the toolbox version decides: major 2 or more
    // passes, major 0 or absent fails, and major 1 needs a minor of at least 1 (1.0 fails, 1.1
    // passes).
    if (system.IsWirelessSwitchInstalled()) {
        return true;
    }
    const auto toolbox = system.WirelessToolbox();
    if (!toolbox || !toolbox->major) {
        return false;
    }
    if (*toolbox->major >= 2) {
        return true;
    }
    if (*toolbox->major == 0) {
        return false;
    }
    return toolbox->minor && *toolbox->minor >= 1;
}

uint32_t GetPCModel(MiscCommon::CMiscCommon& driver, const plat::ISystemInfo& system, plat::IRegistry& registry)
{
    // Without the maker's driver the PC counts as another maker's, and no support list is
    // consulted.
    if (driver.Open() != MiscCommon::MISC_RESULT_OK) {
        LTRACE("CFileSharingUtilityApp::GetPCModel() CONF_PCMODEL_OTHER\n");
        return CONF_PCMODEL_OTHER;
    }
    QString manufacturer;
    QString model;
    if (!system.ReadComputerSystem(manufacturer, model)) {
        LTRACE("CFileSharingUtilityApp::GetPCModel() GetPCModelFromWMI() == FALSE\n");
        LTRACE("CFileSharingUtilityApp::GetPCModel() CONF_PCMODEL_UNSUPPOERT_CORVANA\n");
        return CONF_PCMODEL_UNSUPPOERT_CORVANA;
    }
    // From here on the driver is present, so every failure classifies the PC as the maker's but
    // unsupported, not as other.
    if (registry.KeyExists(plat::HKEY_LOCAL_MACHINE, kSupportListKey) != plat::REG_ERROR_SUCCESS) {
        LTRACE("CFileSharingUtilityApp::GetPCModel() RegOpenKeyEx() !=  ERROR_SUCCESS\n");
        LTRACE("CFileSharingUtilityApp::GetPCModel() CONF_PCMODEL_UNSUPPOERT_CORVANA\n");
        return CONF_PCMODEL_UNSUPPOERT_CORVANA;
    }
    // Walks the key's values by index until EnumValue fails. Each value whose name (first 1024
    // characters) equals the manufacturer and which holds a string is checked in turn.
    for (uint32_t index = 0;; ++index) {
        QString name;
        uint32_t type = 0;
        QByteArray data;
        if (registry.EnumValue(plat::HKEY_LOCAL_MACHINE, kSupportListKey, index, &name, &type, &data) !=
            plat::REG_ERROR_SUCCESS) {
            break;
        }
        if (name.left(1024) != manufacturer || (type != plat::REG_SZ && type != plat::REG_EXPAND_SZ)) {
            continue;
        }
        // The data is a comma-separated list of model-name prefixes, cut to 1024 characters.
        // Example: data "AB1,CD" and model "CD-200": "AB1" is no prefix, "CD" is, which gives
        // CONF_PCMODEL_CORVANA.
        const QStringList prefixes = plat::RegStringFromData(data).left(1024).split(QLatin1Char(','));
        for (const QString& prefix : prefixes) {
            // An empty entry (a trailing comma) names no model.
            if (!prefix.isEmpty() && model.startsWith(prefix, Qt::CaseSensitive)) {
                LTRACE("CFileSharingUtilityApp::GetPCModel() CONF_PCMODEL_CORVANA\n");
                return CONF_PCMODEL_CORVANA;
            }
        }
    }
    LTRACE("CFileSharingUtilityApp::GetPCModel() SHEnumValue() !=  ERROR_SUCCESS\n");
    LTRACE("CFileSharingUtilityApp::GetPCModel() CONF_PCMODEL_UNSUPPOERT_CORVANA\n");
    return CONF_PCMODEL_UNSUPPOERT_CORVANA;
}

CFileSharingUtilityApp::CFileSharingUtilityApp(CAppServices services) : m_services(std::move(services)) {}

int CFileSharingUtilityApp::Run(const QStringList& arguments)
{
    // Clears what a previous Run left, so GetRefusal and DidRunMessageLoop describe this call
    // only.
    m_nRefusal = 0;
    m_bRanLoop = false;
    m_bEnded = false;
    m_pendingCommands.clear();
    bool objectsCreated = false;
    bool windowCreated = false;
    const int refusal = Start(arguments, &objectsCreated, &windowCreated);
    // From here on DeliverCommand drops commands, because the window they would reach is being
    // destroyed.
    m_bEnded = true;
    m_hWindow = 0;

    // Each teardown runs only for what Start reports it built. A refusal before createObjects
    // leaves both flags false, and only the box is shown.
    if (windowCreated && m_services.destroyControlWindow) {
        m_services.destroyControlWindow();
    }
    m_nRefusal = refusal;
    if (refusal != 0) {
        shell::ShowAppMessageBoxId(refusal, plat::MB_OK);
    }
    if (objectsCreated && m_services.destroyObjects) {
        m_services.destroyObjects();
    }
    LTRACE("----- END -----\n");
    return 0;
}

int CFileSharingUtilityApp::Start(const QStringList& arguments, bool* objectsCreated, bool* windowCreated)
{
    // Diagnostic switches.
    auto readSwitch = [this](const char* name) -> std::optional<uint32_t> {
        return m_services.readSwitch ? m_services.readSwitch(QLatin1String(name)) : std::nullopt;
    };
    shell::TraceSettings trace;
    // Only bit 0 of DebugPrint enables tracing. It is configured before the first trace line
    // below.
    trace.enabled = (readSwitch("DebugPrint").value_or(0) & 1) != 0;
    shell::ConfigureTrace(trace);
    m_bDebugAllowInvalidProtocol = readSwitch("Debug_AllowInvalidProtocol").value_or(0) != 0;
    // The engine checks every phone's version against the switch as read now.
    linkdata::SetAllowInvalidProtocol(m_bDebugAllowInvalidProtocol);
    m_bDebugAllowShowAllBluetoothDevice = readSwitch("Debug_AllowShowAllBluetoothDevice").value_or(0) != 0;
    m_dwDebugUseDefineProtocol4GUI = readSwitch("Debug_UseDefineProtocol4GUI").value_or(0);
    LTRACE("----- START -----\n");

    // Command line.
    const CCommandLine line = ParseCommandLine(arguments);
    m_nMode = line.mode;
    // /STOP takes no lock and creates nothing. It only asks a running instance to stop, and ends
    // quietly whether or not one answered.
    if (line.stop) {
        if (!m_services.userInstance->SendCommand(static_cast<int>(CTRLWND_COMMAND_STOP))) {
            LTRACE("CFileSharingUtilityApp /STOP: no running instance answered\n");
        }
        return 0;
    }

    // Account.
    if (m_services.system->IsGuestAccount()) {
        // A guest account is refused with 5008, but a logon start (/STARTUP) ends without a box.
        return m_nMode == START_MODE_STARTUP ? 0 : 5008;
    }

    // One instance per user: a second start hands its request to the first.
    switch (m_services.userInstance->Acquire()) {
    case plat::InstanceLock::Acquired:
        break;
    case plat::InstanceLock::HeldElsewhere: {
        // Maps start mode 0, 1, 2 to command 1, 2, 3 for the instance that holds the lock.
        // ParseCommandLine only ever sets those three modes, so the index stays in range.
        static const int commands[] = {1, 2, 3};
        if (!m_services.userInstance->SendCommand(commands[m_nMode])) {
            LTRACE("CFileSharingUtilityApp the running instance did not answer\n");
        }
        return 0;
    }
    case plat::InstanceLock::Failed:
        ReportLockFailure(5101, m_services.userInstance->FailureText());
        return 0;
    }
    // Listening starts only once this process holds the user's lock, so the instance that holds
    // the lock is the one that takes the others' requests.
    TakeCommands();

    // One user at a time on the machine.
    switch (m_services.machineLock->Acquire()) {
    case plat::InstanceLock::Acquired:
        break;
    case plat::InstanceLock::HeldElsewhere:
        // Another user's instance is running. Only a plain start shows 5010; /STARTUP and /DBOARD
        // end silently.
        return m_nMode == START_MODE_NONE ? 5010 : 0;
    case plat::InstanceLock::Failed:
        ReportLockFailure(5102, m_services.machineLock->FailureText());
        return 0;
    }

    // Operating system.
    const uint16_t os = m_services.osIdentifier ? m_services.osIdentifier() : m_services.system->OsIdentifier();
    if (os != plat::OSID_WINDOWS7 && os != plat::OSID_WINDOWS8 && os != plat::OSID_FUTURE) {
        return 5007;
    }
    if (m_services.system->ArchitectureClass() == plat::ARCH_32BIT) {
        return 5040;
    }
    // A later platform is asked about only when it is not a system the
    // program supports.
    if (os == plat::OSID_FUTURE && !m_services.system->IsSupportedSystem() &&
        !(m_services.isFutureOsWarningDisabled && m_services.isFutureOsWarningDisabled())) {
        const int answer = shell::ShowAppMessageBoxId(
            5006, plat::MB_YESNO | plat::MB_ICONWARNING | plat::MB_DEFBUTTON2 | plat::MB_TOPMOST);
        if (answer == plat::IDNO) {
            return 0;
        }
    }

    // Program-wide objects.
    if (m_services.createObjects && !m_services.createObjects()) {
        return 0;
    }
    *objectsCreated = true;

    // Model classification and the maker's utilities.
    const uint32_t model = m_services.classifyPc ? m_services.classifyPc() : CONF_PCMODEL_OTHER;
    if (m_services.storePcModel) {
        m_services.storePcModel(model);
    }
    if (model != CONF_PCMODEL_OTHER) {
        if (!CheckHotkeyUtility(*m_services.system)) {
            return 5056;
        }
        if (!CheckWirelessUtility(*m_services.system)) {
            return os == plat::OSID_WINDOWS7 ? 5057 : 5058;
        }
    }

    // Settings and profiles.
    if (m_services.prepareSettings) {
        m_services.prepareSettings(model);
    }
    // Objects exist by now, so Run shows 5042 and then destroys them.
    if (m_services.initializeStore && !m_services.initializeStore()) {
        return 5042;
    }
    // A removal in progress, or "/STOP" (or an exit signal) taken meanwhile.
    auto stopRequested = [this] {
        return IsStopPending() || (m_services.isStopRequested && m_services.isStopRequested());
    };
    if (m_nMode == START_MODE_STARTUP) {
        // An automatic start for a user without profiles ends silently. An absent userProfileCount
        // skips this check.
        if (m_services.userProfileCount && m_services.userProfileCount() == 0) {
            return 0;
        }
        // Give a removal that runs at logon the time to say so.
        for (int step = 0; step < 16; ++step) {
            if (stopRequested()) {
                return 0;
            }
            if (m_services.sleep) {
                m_services.sleep(500);
            }
        }
    }
    // Checked again for every mode. This covers starts other than /STARTUP and a stop that came
    // during the last wait.
    if (stopRequested()) {
        return 0;
    }

    // The control window and the message loop.
    std::function<void(plat::HWND)> firstBluetooth;
    // Only for a plain or /DBOARD start: the first Bluetooth notice the window receives posts
    // CTRLWND_COMMAND_OPEN to it.
    if (m_nMode == START_MODE_NONE || m_nMode == START_MODE_DBOARD) {
        firstBluetooth = [](plat::HWND window) {
            plat::PostMessage(window, WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_OPEN);
        };
    }
    const plat::HWND window =
        m_services.createControlWindow ? m_services.createControlWindow(m_nMode, firstBluetooth) : 0;
    if (window == 0) {
        return 0;
    }
    *windowCreated = true;
    m_hWindow = window;
    // Once m_hWindow is set, DeliverCommand posts directly. Commands queued before that are posted
    // here, in arrival order.
    for (const int command : m_pendingCommands) {
        plat::PostMessage(window, WM_APP_CTRLWND_COMMAND, static_cast<plat::WPARAM>(command));
    }
    m_pendingCommands.clear();
    if (m_services.runMessageLoop) {
        // Set before the loop runs, so DidRunMessageLoop is true even if the loop ends at once.
        m_bRanLoop = true;
        m_services.runMessageLoop();
    }
    return 0;
}

void CFileSharingUtilityApp::TakeCommands()
{
    // Commands from other instances follow the same queue, post or drop rules as exit signals.
    const bool listening = m_services.userInstance->Listen([this](int command) {
        LTRACE("CFileSharingUtilityApp command from another instance: %d\n", command);
        DeliverCommand(command);
    });
    if (!listening) {
        // The program runs, but a second start or "/STOP" cannot reach it.
        LTRACE("CFileSharingUtilityApp Listen() failed\n");
    }
    if (m_services.watchExitSignals) {
        // Logout, a service stop or kill: the staged exit, as "/STOP" runs it.
        m_services.watchExitSignals([this](int signal) {
            LTRACE("CFileSharingUtilityApp signal %d: exit\n", signal);
            DeliverCommand(static_cast<int>(CTRLWND_COMMAND_STOP));
        });
    }
}

void CFileSharingUtilityApp::DeliverCommand(int command)
{
    if (m_bEnded) {
        return;
    }
    if (m_hWindow == 0) {
        // Start posts this queue once the window exists. Until then, IsStopPending reads it so
        // that start-up can end on a queued stop.
        m_pendingCommands.push_back(command);
        return;
    }
    plat::PostMessage(m_hWindow, WM_APP_CTRLWND_COMMAND, static_cast<plat::WPARAM>(command));
}

bool CFileSharingUtilityApp::IsStopPending() const
{
    return std::find(m_pendingCommands.begin(), m_pendingCommands.end(), static_cast<int>(CTRLWND_COMMAND_STOP)) !=
           m_pendingCommands.end();
}

void CFileSharingUtilityApp::ReportLockFailure(int stringId, const QString& detail)
{
    LTRACE("CFileSharingUtilityApp lock failed: %s\n", qUtf8Printable(detail));
    // A lock failure is reported only through the trace and, when reportToConsole is given, on
    // standard error, with stringId formatted around the failure text.
    if (m_services.reportToConsole) {
        m_services.reportToConsole(res::FormatString(stringId, {detail}));
    }
}
