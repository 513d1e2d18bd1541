/*
 * Builds the launcher window, where the user picks one of their profiles and starts copy, remote
 * view or tethering; each request is posted or sent to the control window rather than carried out
 * here. The constructor builds the controls and menu, fills the profile list from the store and
 * selects the stored current profile. Store reads run under the store's lock, and settings changes
 * go back through WriteAppValue. The control window drives the window through WindowProc and the
 * tethering and battery setters, each of which re-runs UpdateFeatureArea and UpdateEnableState.
 * The remote viewer's life is tracked by m_bViewerRunning and m_pVncStealth, which EndRemoteViewer
 * clears together.
 */
#include "ui/FelioraLauncher.h"

#include "platform/RemoteViewer.h"
#include "platform/WinVersion.h"
#include "resources/StringTable.h"
#include "share/LumatraCtrlMisc.h"
#include "shell/AppMessageBox.h"
#include "shell/AppMessages.h"
#include "shell/Trace.h"
#include "store/DataBase.h"
#include "store/DataValue.h"
#include "ui/Pictures.h"
#include "ui/UiFonts.h"
#include "ui/VncStealthDlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

#include <algorithm>
#include <mutex>

namespace {

// Menu 32773 and the command ids it forwards to the control window.
constexpr int ID_PROFILE_MENU = 32773;
constexpr int ID_HELP_MENU = 32779;
constexpr int ID_HELP_MANUAL = 32780;
constexpr int ID_APP_VERSION = 32781;

// Busy masks of the control window (0xA212).
constexpr uint32_t BUSY_FILE_SYNC_BY_SP = 16;
constexpr uint32_t BUSY_RDP = 32;

// Requests to the control window.
constexpr plat::LPARAM REQUEST_VNC_START = 1;
constexpr plat::LPARAM REQUEST_VNC_ERROR = 4;
constexpr plat::LPARAM REQUEST_VNC_STOP = 5;
constexpr plat::LPARAM REQUEST_TETHERING_START = 1;
constexpr plat::LPARAM REQUEST_TETHERING_STOP = 2;

// Layout of the window (pixels): width, and height with the check box row.
constexpr int kWidth = 380;
constexpr int kHeight = 286;
constexpr int kButtonSize = 96;
constexpr int kCaptionHeight = 18;
const QColor kBatteryColour(41, 122, 204);

// The message a busy mask shows when a feature is refused.
// A picture button's picture (Qt draws its pressed and disabled states).
QIcon ButtonPicture(int id)
{
    return QIcon(ui::Picture(id, QSize(kButtonSize - 8, kButtonSize - 8)));
}

} // namespace

// Only a mask equal to exactly one known bit gets its own message; a combined mask such as 48 (16
// | 32) falls to the default.
int CFelioraLauncher::BusyMessage(uint32_t mask)
{
    switch (mask) {
    case BUSY_FILE_SYNC_BY_SP: return 5059;
    case BUSY_RDP: return 5060;
    default: return 5047;
    }
}

CLauncherEnvironment CLauncherEnvironment::Default()
{
    CLauncherEnvironment env;
    // Cast to int so callers compare it with CWinVersion's OS_GENERATION_2 through a plain int.
    env.osIdentifier = [] { return static_cast<int>(plat::CWinVersion::GetOsIdentifier()); };
    // Without a share manager (tests) no prompt can show.
    env.elevationReady = [] {
        CLumatraCtrlMisc* shares = CLumatraCtrlMisc::Instance();
        return shares == nullptr || shares->IsElevationReady();
    };
    // Zero and an unreadable value both give nullopt, so FeatureLevel falls back to the profile's
    // protocol version.
    env.featureOverride = []() -> std::optional<uint32_t> {
        uint32_t value = 0;
        if (ReadRegistryDWord(QStringLiteral("Debug_UseDefineProtocol4GUI"), &value) && value != 0) {
            return value;
        }
        return std::nullopt;
    };
    env.createViewer = [] { return plat::CreateRemoteViewer(plat::CurrentPlatform()); };
    return env;
}

CFelioraLauncher::CFelioraLauncher(plat::HWND controlWindow, CDataBase& store, CLauncherEnvironment environment)
    : m_hCtrlWnd(controlWindow), m_store(store), m_env(std::move(environment))
{
    // OnInitDialog builds every control; the setters and the update methods dereference those
    // pointers, so none of them may run before this returns.
    Create();
    OnInitDialog();
}

CFelioraLauncher::~CFelioraLauncher()
{
    // showAgain is false so a window being destroyed is not shown again; the stop request still
    // reaches the control window.
    if (m_bViewerRunning) {
        EndRemoteViewer(0, false);
    }
    Destroy();
}

// ---------------------------------------------------------------- creation

void CFelioraLauncher::OnInitDialog()
{
    setFont(ui::WindowFont(9));
    setWindowTitle(res::LoadString(57344));
    setWindowIcon(ui::ApplicationIcon());
    BuildControls();
    BuildMenu();
    UpdateMenuMarks();
    // The check box is restored from CheckTethering before UpdateEnableState runs, because that
    // method writes the box's state back into CheckTethering and would otherwise store it as
    // unchecked.
    if (RegistryMode()) {
        m_warning->setText(res::LoadString(535));
        m_agreement->setChecked(m_store.GetAppData().CheckTethering.Get() != 0);
        UpdateFeatureArea();
        UpdateEnableState();
        setFixedSize(kWidth, kHeight);
    } else {
        UpdateFeatureArea();
        UpdateEnableState();
        // 286 - 31 = 255 pixels high, so the check box row lies below the window's edge.
        setFixedSize(kWidth, kHeight - kAgreementRowHeight);
    }
    if (m_store.GetProfileCount() == 0) {
        return;
    }
    // If several profiles match CurrentProfileUUID, the last one wins; if none does, select stays
    // empty and FillProfileList picks the first entry.
    QString select;
    {
        std::lock_guard guard(m_store.GetLock());
        const QString current = m_store.GetAppData().CurrentProfileUUID.Get();
        for (int i = 0; i < m_store.GetProfileCount(); ++i) {
            CDataSetProfile* profile = m_store.GetProfile(i);
            if (profile && profile->UUID.Get() == current) {
                select = profile->PC_ProfileName.Get();
            }
        }
    }
    // The user has no profiles of their own, so nothing can be selected.
    if (!FillProfileList(select)) {
        hide();
        return;
    }
    SelectProfileFromList();
}

void CFelioraLauncher::BuildControls()
{
    QFont captionFont = font();
    captionFont.setPixelSize(kCaptionHeight);
    // The decimal id becomes the object name, which is how Control(id) finds the widget again.
    auto label = [this](int id, int stringId, const QRect& place) {
        auto* text = new QLabel(res::LoadString(stringId), this);
        text->setObjectName(QString::number(id));
        text->setGeometry(place);
        return text;
    };
    auto pictureButton = [this](int id, int picture, int x) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString::number(id));
        button->setIcon(ButtonPicture(picture));
        button->setIconSize(QSize(kButtonSize - 8, kButtonSize - 8));
        button->setAutoRaise(true);
        button->setGeometry(x, 70, kButtonSize, kButtonSize);
        return button;
    };
    const int menuHeight = 24;
    QLabel* profileLabel = label(IDC_PROFILE_LABEL, 530, QRect(16, menuHeight + 12, 100, 24));
    m_profiles = new QComboBox(this);
    profileLabel->setBuddy(m_profiles);
    m_profiles->setObjectName(QString::number(IDC_PROFILE_LIST));
    m_profiles->setGeometry(120, menuHeight + 10, kWidth - 136, 26);
    // activated is emitted only for a user's choice, so the setCurrentIndex calls in
    // FillProfileList never store a new current profile.
    connect(m_profiles, &QComboBox::activated, this, [this] { OnSelectionChange(); });

    m_copy = pictureButton(IDC_COPY, ui::IDB_FEATURE_COPY, 24);
    // (380 - 96) / 2 = 142 puts the remote button in the middle.
    m_remote = pictureButton(IDC_REMOTE, ui::IDB_FEATURE_REMOTE, (kWidth - kButtonSize) / 2);
    m_tethering = pictureButton(IDC_TETHERING, ui::IDB_FEATURE_TETHERING_OFF, kWidth - kButtonSize - 24);
    // The picture buttons are named by their captions.
    m_copy->setAccessibleName(res::LoadString(531));
    m_remote->setAccessibleName(res::LoadString(532));
    connect(m_copy, &QToolButton::clicked, this, [this] { OnCopy(); });
    connect(m_remote, &QToolButton::clicked, this, [this] { OnRemote(); });
    connect(m_tethering, &QToolButton::clicked, this, [this] { OnTethering(); });

    auto caption = [&](int id, int stringId, int x) {
        // Centred under its button, kept inside the window.
        const int width = 184;
        // Copy: 24 + 48 - 92 = -20, clamped to 4. Remote: 142 + 48 - 92 = 98, unchanged.
        // Tethering: 260 + 48 - 92 = 216, clamped to 380 - 184 - 4 = 192.
        const int left = std::clamp(x + kButtonSize / 2 - width / 2, 4, kWidth - width - 4);
        QLabel* text = label(id, stringId, QRect(left, 172, width, kCaptionHeight + 6));
        text->setFont(captionFont);
        text->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        return text;
    };
    caption(IDC_COPY_CAPTION, 531, 24);
    caption(IDC_REMOTE_CAPTION, 532, (kWidth - kButtonSize) / 2);
    m_tetheringCaption = caption(IDC_TETHERING_CAPTION, 533, kWidth - kButtonSize - 24);

    QPalette battery = palette();
    battery.setColor(QPalette::WindowText, kBatteryColour);
    const int row = 206;
    const int right = kWidth - 24;
    // The four labels sit right to left from x = 356 (at 146, 246, 318 and 344); m_batteryLevel is
    // assigned inside the list so the loop colours it too.
    for (QLabel* text : {label(IDC_BATTERY_PHONE, 526, QRect(right - 210, row, 100, 22)),
                         label(IDC_BATTERY_LABEL, 527, QRect(right - 110, row, 72, 22)),
                         m_batteryLevel = label(IDC_BATTERY_LEVEL, 529, QRect(right - 38, row, 26, 22)),
                         label(IDC_BATTERY_PERCENT, 528, QRect(right - 12, row, 12, 22))}) {
        text->setPalette(battery);
    }
    m_batteryLevel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_agreement = new QCheckBox(this);
    m_agreement->setObjectName(QString::number(IDC_AGREEMENT));
    // y = 286 - 31 - 2 = 253: the row starts exactly where the file-mode window is cut off.
    m_agreement->setGeometry(16, kHeight - kAgreementRowHeight - 2, 22, 26);
    m_agreement->setAccessibleName(res::LoadString(535));
    connect(m_agreement, &QCheckBox::clicked, this, [this] { OnAgreementClicked(); });
    m_warning = label(IDC_WARNING, 535, QRect(40, kHeight - kAgreementRowHeight - 4, kWidth - 56, 30));
    m_warning->setWordWrap(true);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_warning->setFont(small);
}

void CFelioraLauncher::BuildMenu()
{
    auto* bar = new QMenuBar(this);
    bar->setGeometry(0, 0, kWidth, 24);
    // The command id is stored as the action's data so MenuAction can find it; triggering only
    // posts WM_COMMAND with that id as wParam.
    auto forward = [this](QMenu* menu, const QString& text, int command) {
        QAction* action = menu->addAction(text);
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command] {
            plat::PostMessage(m_hCtrlWnd, plat::WM_COMMAND, static_cast<plat::WPARAM>(command));
        });
        return action;
    };
    // The menu texts are in the string table under the menu's own ids.
    QMenu* profile = bar->addMenu(res::LoadString(ID_PROFILE_MENU));
    m_newProfile = forward(profile, res::LoadString(ID_PROFILE_NEW), ID_PROFILE_NEW);
    m_deleteProfile = forward(profile, res::LoadString(ID_PROFILE_DELETE), ID_PROFILE_DELETE);
    QMenu* help = bar->addMenu(res::LoadString(ID_HELP_MENU));
    forward(help, res::LoadString(ID_HELP_MANUAL), ID_HELP_MANUAL);
    forward(help, res::LoadString(ID_APP_VERSION), ID_APP_VERSION);
}

// ---------------------------------------------------------------- state

bool CFelioraLauncher::RegistryMode() const
{
    return m_store.UseRegistry();
}

// A missing elevationReady check counts as not ready; an empty QIcon removes the shield.
void CFelioraLauncher::UpdateMenuMarks()
{
    // New and delete make or remove a share: they carry the shield while
    // that needs the user's elevation.
    const QIcon shield = m_env.elevationReady && m_env.elevationReady()
                             ? QIcon()
                             : QIcon(ui::Picture(ui::IDI_ELEVATION_SHIELD, QSize(16, 16)));
    m_newProfile->setIcon(shield);
    m_deleteProfile->setIcon(shield);
}

std::optional<uint32_t> CFelioraLauncher::FeatureLevel() const
{
    // The lock is held across the read of the current profile and its version.
    std::lock_guard guard(m_store.GetLock());
    CDataSetProfile* current = m_store.GetCurrentProfile();
    if (!current) {
        return std::nullopt;
    }
    // The override is consulted only when a current profile exists; for example, 0x00030000 >> 16
    // gives level 3.
    if (const auto forced = m_env.featureOverride ? m_env.featureOverride() : std::nullopt) {
        return *forced >> 16;
    }
    return current->PC_ProtocolVersion.GetHigh();
}

void CFelioraLauncher::UpdateFeatureArea()
{
    // These first follow the tethering state; with a feature level they are set again below.
    for (int id : {IDC_BATTERY_PHONE, IDC_BATTERY_LABEL, IDC_BATTERY_PERCENT, IDC_BATTERY_LEVEL}) {
        Control(id)->setVisible(m_bTetheringOn);
    }
    m_tetheringCaption->setText(res::LoadString(m_bTetheringOn ? 534 : 533));
    m_tethering->setAccessibleName(m_tetheringCaption->text());
    const bool registry = RegistryMode();
    m_agreement->setVisible(registry);
    // The remote button and its caption are hidden whatever the feature level.
    Control(IDC_REMOTE_CAPTION)->hide();
    m_remote->hide();

    const auto level = FeatureLevel();
    // Without a current profile the tethering button and the check box row keep the state set so
    // far.
    if (!level) {
        return;
    }
    // Levels 2 and 3 show tethering and the battery row; level 0 shows only the check box row, and
    // only on OS_GENERATION_2 in registry mode.
    const bool tetheringLevel = *level == 2 || *level == 3;
    // In file mode the check box row is cut off the window: it never shows.
    const bool agreementRow =
        registry && (tetheringLevel || (*level == 0 && m_env.osIdentifier() == plat::CWinVersion::OS_GENERATION_2));
    m_tetheringCaption->setVisible(tetheringLevel);
    m_tethering->setVisible(tetheringLevel);
    for (int id : {IDC_BATTERY_PHONE, IDC_BATTERY_LABEL, IDC_BATTERY_PERCENT, IDC_BATTERY_LEVEL}) {
        Control(id)->setVisible(tetheringLevel);
    }
    m_agreement->setVisible(agreementRow);
    m_warning->setVisible(agreementRow);
}

void CFelioraLauncher::UpdateEnableState()
{
    // While tethering is on, the profile cannot be changed, created or deleted.
    const bool idle = !m_bTetheringOn;
    m_profiles->setEnabled(idle);
    m_newProfile->setEnabled(idle);
    m_deleteProfile->setEnabled(idle);
    m_agreement->setEnabled(idle);
    // In file mode there is no agreement, and the copy button's state is left as it was.
    if (!RegistryMode()) {
        m_remote->setEnabled(true);
        m_tethering->setEnabled(true);
        return;
    }
    const bool agreed = m_agreement->isChecked();
    m_remote->setEnabled(agreed);
    m_tethering->setEnabled(agreed);
    // Only on OS_GENERATION_2 does the copy button also wait for the agreement.
    if (m_env.osIdentifier() == plat::CWinVersion::OS_GENERATION_2) {
        m_copy->setEnabled(agreed);
    }
    // Sets the value in memory only; OnAgreementClicked writes it to storage afterwards.
    m_store.GetAppData().CheckTethering.Set(agreed ? 1 : 0);
}

void CFelioraLauncher::WriteAppValue(const QString& name)
{
    CDataSetApp& app = m_store.GetAppData();
    // Any name other than "CheckTethering" writes CurrentProfileUUID.
    CDataValue& value = name == QLatin1String("CheckTethering") ? static_cast<CDataValue&>(app.CheckTethering)
                                                                 : static_cast<CDataValue&>(app.CurrentProfileUUID);
    // A failed write is traced only; the in-memory value keeps its new state.
    if (!value.Write(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, name, m_store.UseRegistry())) {
        LTRACE("CFelioraLauncher::WriteAppValue( %s ) failed\n", qUtf8Printable(name));
    }
}

void CFelioraLauncher::OnAgreementClicked()
{
    UpdateEnableState();
    WriteAppValue(QStringLiteral("CheckTethering"));
}

bool CFelioraLauncher::FillProfileList(const QString& select)
{
    QStringList names;
    {
        std::lock_guard guard(m_store.GetLock());
        const QString sid = m_store.GetAppData().m_strUserSID.Get();
        for (int i = 0; i < m_store.GetProfileCount(); ++i) {
            CDataSetProfile* profile = m_store.GetProfile(i);
            // Only profiles whose user SID equals the application's current SID are listed.
            if (profile && profile->PC_UserSID.Get() == sid) {
                names.append(profile->PC_ProfileName.Get());
            }
        }
    }
    // Case-insensitive: "beta" and "Alpha" list as "Alpha", "beta".
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    m_profiles->clear();
    m_profiles->addItems(names);
    if (names.isEmpty()) {
        return false;
    }
    // indexOf gives -1 for an absent or empty name, which max turns into the first entry.
    m_profiles->setCurrentIndex(std::max<int>(0, static_cast<int>(names.indexOf(select))));
    return true;
}

void CFelioraLauncher::SelectProfileFromList()
{
    m_store.SelectProfileByName(m_profiles->currentText());
    UpdateFeatureArea();
}

void CFelioraLauncher::OnSelectionChange()
{
    SelectProfileFromList();
    {
        std::lock_guard guard(m_store.GetLock());
        CDataSetProfile* current = m_store.GetCurrentProfile();
        if (!current) {
            return;
        }
        m_store.GetAppData().CurrentProfileUUID.Set(current->UUID.Get());
    }
    WriteAppValue(QStringLiteral("CurrentProfileUUID"));
}

bool CFelioraLauncher::ChooseProfile(const QString& name)
{
    QString current;
    {
        std::lock_guard guard(m_store.GetLock());
        if (CDataSetProfile* profile = m_store.GetCurrentProfile()) {
            current = profile->PC_ProfileName.Get();
        }
    }
    // Refilling first makes the list reflect profiles added or removed in the store since the last
    // fill.
    FillProfileList(current);
    const int index = m_profiles->findText(name, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (index < 0) {
        return false;
    }
    m_profiles->setCurrentIndex(index);
    // Goes through the same path as a user's choice, so the profile becomes current and is stored.
    OnSelectionChange();
    return true;
}

bool CFelioraLauncher::HasProfileSelection() const
{
    // currentIndex is -1 only while the list is empty.
    return m_profiles->currentIndex() >= 0;
}

// ---------------------------------------------------------------- requests

bool CFelioraLauncher::RefuseWhenBusy()
{
    // SendMessage waits for the control window's answer; a mask of 0 means nothing is busy.
    const auto mask = static_cast<uint32_t>(plat::SendMessage(m_hCtrlWnd, WM_APP_CTRLWND_GETBUSY));
    if (mask == 0) {
        return false;
    }
    shell::ShowAppMessageBoxId(CFelioraLauncher::BusyMessage(mask));
    return true;
}

void CFelioraLauncher::OnCopy()
{
    LTRACE("CFelioraLauncher::OnCopy\n");
    if (RefuseWhenBusy()) {
        return;
    }
    // The window is hidden before the request is posted.
    hide();
    plat::PostMessage(m_hCtrlWnd, WM_APP_CTRLWND_SHOWCOPY);
}

void CFelioraLauncher::OnRemote()
{
    if (RefuseWhenBusy()) {
        return;
    }
    hide();
    // The flag is set before any viewer exists, so OnShowCopy already stays silent while the start
    // is pending.
    m_bViewerRunning = true;
    plat::PostMessage(m_hCtrlWnd, WM_APP_CTRLWND_VNC, 0, REQUEST_VNC_START);
}

void CFelioraLauncher::OnTethering()
{
    // The control window checks the busy rules.
    plat::PostMessage(m_hCtrlWnd, WM_APP_CTRLWND_TETHERING, 0, m_bTetheringOn ? REQUEST_TETHERING_STOP : REQUEST_TETHERING_START);
}

void CFelioraLauncher::OnShowCopy()
{
    // While a viewer session is running, the request to show the window is ignored.
    if (m_bViewerRunning) {
        return;
    }
    UpdateMenuMarks();
    UpdateEnableState();
    QString current;
    {
        std::lock_guard guard(m_store.GetLock());
        if (CDataSetProfile* profile = m_store.GetCurrentProfile()) {
            current = profile->PC_ProfileName.Get();
        }
    }
    if (!FillProfileList(current)) {
        hide();
        return;
    }
    SelectProfileFromList();
    Show();
}

void CFelioraLauncher::SetTetheringState(bool on)
{
    m_bTetheringOn = on;
    // Resets the level to its default text so a percentage from an earlier session does not
    // remain.
    m_batteryLevel->setText(res::LoadString(529));
    m_tethering->setIcon(ButtonPicture(on ? ui::IDB_FEATURE_TETHERING_ON : ui::IDB_FEATURE_TETHERING_OFF));
    UpdateFeatureArea();
    UpdateEnableState();
    Q_EMIT TetheringShown(on);
}

void CFelioraLauncher::SetBatteryLevel(int percent)
{
    m_batteryLevel->setText(QString::number(percent));
    // repaint paints the label at once rather than waiting for a queued update.
    m_batteryLevel->repaint();
    Q_EMIT BatteryShown(percent);
}

void CFelioraLauncher::StartRemoteViewer()
{
    // An existing dialog is reused; a new one is made only when none exists.
    if (!m_pVncStealth) {
        std::unique_ptr<plat::IRemoteViewer> viewer = m_env.createViewer ? m_env.createViewer() : nullptr;
        if (!viewer) {
            LTRACE("CFelioraLauncher::VNCStart() failed m_pcVncStealthDlg->Create()\n");
            FailViewerStart();
            return;
        }
        // The viewer dialog is handed this window's handle together with ownership of the viewer.
        m_pVncStealth = std::make_unique<CVncStealthDlg>(GetSafeHwnd(), std::move(viewer));
    }
    QString host;
    uint32_t port = 0;
    {
        std::lock_guard guard(m_store.GetLock());
        host = m_store.GetLinkData().m_strVncHost.Get();
        port = m_store.GetLinkData().m_dwVncPort.Get();
    }
    // A nonzero result discards the dialog, so the next start builds a new one.
    const uint32_t result = m_pVncStealth->StartVnc(host, port);
    if (result != 0) {
        m_pVncStealth.reset();
        LTRACE("CFelioraLauncher::VNCStart() m_pcVncStealthDlg->StartVnc() = %08d\n", static_cast<int>(result));
        FailViewerStart();
        return;
    }
    m_bViewerRunning = true;
}

bool CFelioraLauncher::CloseRemoteViewer()
{
    if (!m_pVncStealth) {
        return false;
    }
    m_pVncStealth->CloseViewer();
    return true;
}

int CFelioraLauncher::ViewerEndMessage(plat::WPARAM code)
{
    switch (code) {
    // 0 means a normal close, which shows no message.
    case CVncStealthDlg::END_CLOSED: return 0;
    case CVncStealthDlg::END_ERROR_WHILE_RUNNING: return 5075;
    default: return 5074;
    }
}

void CFelioraLauncher::FailViewerStart()
{
    // END_NOT_STARTED takes the default case, message 5074.
    Q_EMIT RemoteViewerEnded(static_cast<int>(CVncStealthDlg::END_NOT_STARTED));
    shell::ShowAppMessageBoxId(ViewerEndMessage(CVncStealthDlg::END_NOT_STARTED));
    plat::PostMessage(m_hCtrlWnd, WM_APP_CTRLWND_VNC, 0, REQUEST_VNC_ERROR);
}

void CFelioraLauncher::EndRemoteViewer(plat::WPARAM code, bool showAgain)
{
    LTRACE("CFelioraLauncher::OnVncClosed( %d )\n", static_cast<int>(code));
    Q_EMIT RemoteViewerEnded(static_cast<int>(code));
    // A nonzero end code shows its message and reports the error before the stop request, which is
    // posted in every case.
    if (code != 0) {
        shell::ShowAppMessageBoxId(ViewerEndMessage(code));
        plat::PostMessage(m_hCtrlWnd, WM_APP_CTRLWND_VNC, 0, REQUEST_VNC_ERROR);
    }
    // The phone's server is no longer needed.
    plat::PostMessage(m_hCtrlWnd, WM_APP_CTRLWND_VNC, 0, REQUEST_VNC_STOP);
    // The dialog is released only after the signal and messages, which still refer to this
    // session.
    m_pVncStealth.reset();
    m_bViewerRunning = false;
    if (showAgain) {
        Show();
    }
}

// ---------------------------------------------------------------- window

void CFelioraLauncher::Show()
{
    // raise brings the window forward if it was already shown behind other windows.
    show();
    raise();
}

void CFelioraLauncher::BringToFront()
{
    raise();
    activateWindow();
}

void CFelioraLauncher::CloseWindow()
{
    // Escape and Enter both arrive here through reject and accept, so the dialog is hidden rather
    // than finished.
    hide();
    if (m_bViewerRunning) {
        EndRemoteViewer(0);
    }
}

void CFelioraLauncher::reject()
{
    CloseWindow();
}

void CFelioraLauncher::accept()
{
    CloseWindow();
}

void CFelioraLauncher::showEvent(QShowEvent* event)
{
    // The base class runs first; Shown is emitted after Qt has handled the show.
    QDialog::showEvent(event);
    Q_EMIT Shown();
}

void CFelioraLauncher::hideEvent(QHideEvent* event)
{
    // Hiding the window closes an open menu with it.
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
    }
    QDialog::hideEvent(event);
}

// Viewer events go to the control window as its request code; messages not listed here return 0.
plat::LRESULT CFelioraLauncher::WindowProc(plat::MSG& msg)
{
    switch (msg.message) {
    case WM_APP_CTRLWND_SHOWCOPY:
        OnShowCopy();
        return 0;
    case WM_APP_VIEWER_CLOSED:
        EndRemoteViewer(msg.wParam);
        return 0;
    case WM_APP_VIEWER_EVENT:
        plat::PostMessage(m_hCtrlWnd, WM_APP_CTRLWND_VNC, 0, static_cast<plat::LPARAM>(msg.wParam));
        return 0;
    default:
        return 0;
    }
}

QWidget* CFelioraLauncher::Control(int id) const
{
    // Null when no child carries that id as its name.
    return findChild<QWidget*>(QString::number(id));
}

QAction* CFelioraLauncher::MenuAction(int command) const
{
    // The first action whose data equals the command is returned.
    for (QAction* action : findChildren<QAction*>()) {
        if (action->data().toInt() == command) {
            return action;
        }
    }
    return nullptr;
}

QStringList CFelioraLauncher::ListedProfiles() const
{
    QStringList names;
    // Entries are read in list order, which is the sorted order FillProfileList gave them.
    for (int i = 0; i < m_profiles->count(); ++i) {
        names.append(m_profiles->itemText(i));
    }
    return names;
}
