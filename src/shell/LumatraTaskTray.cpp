/*
 * Puts the program's icon in the desktop notification area, turns menu picks and clicks into
 * command messages posted to the control window, and shows balloons for shared-folder changes,
 * phone events and copy progress. The menu is built once in the constructor. Create makes the tray
 * window and adds the icon, and OnTaskbarCreated adds it again. Balloon texts come from the string
 * table, filled in from the phone's event records or from the store's link data and work profile.
 */
#include "shell/LumatraTaskTray.h"

#include "resources/StringTable.h"
#include "shell/AppMessages.h"
#include "shell/Trace.h"
#include "store/DataBase.h"
#include "ui/Pictures.h"

#include <algorithm>

namespace {

// Commands of the control window (0xA101) the tray sends.
constexpr plat::WPARAM CMD_OPEN = 1;
constexpr plat::WPARAM CMD_EXIT = 4;
constexpr plat::WPARAM CMD_VERSION = 6;
constexpr plat::WPARAM CMD_SHOW = 7;
constexpr plat::WPARAM CMD_HELP = 9;

constexpr int kPhoneTimeLength = 15;

// The text with each "%s" replaced by the next argument (arguments are not
// read again, so a "%s" in what the phone sent stays as it is).
QString FillPercentS(const QString& format, const QStringList& args)
{
    QString out;
    qsizetype next = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = format.indexOf(QLatin1String("%s"), from);
        // Replacement stops at the first "%s" with no argument left. For example, format "a %s b
        // %s" with args {"x"} gives "a x b %s".
        if (at < 0 || next >= args.size()) {
            out += format.mid(from);
            return out;
        }
        out += format.mid(from, at - from);
        out += args[next++];
        from = at + 2;
    }
}

QString OneLine(const QString& text)
{
    // Keeps a multi-line balloon on a single trace line.
    return QString(text).replace(QLatin1Char('\n'), QLatin1String(" / "));
}

const char* EventKindName(int kind)
{
    switch (kind) {
    case CEventRecord::SHORT_MESSAGE: return "short message";
    case CEventRecord::VOICE_CALL: return "call";
    case CEventRecord::CARRIER_MAIL: return "carrier mail";
    default: return "unknown";
    }
}

} // namespace

Lumatra_TaskTray::Lumatra_TaskTray(std::unique_ptr<plat::INotificationArea> area, plat::HWND controlWindow,
                                   CDataBase& store)
    : CTrayWnd(std::move(area)), m_hControlWnd(controlWindow), m_store(store)
{
    BuildMenu();
}

Lumatra_TaskTray::~Lumatra_TaskTray()
{
    // The icon is deleted only while the tray window exists; the window is destroyed either way.
    if (GetSafeHwnd() != 0) {
        Notify(plat::TrayAction::Delete, std::nullopt, std::nullopt, std::nullopt);
    }
    DestroyTrayWnd();
}

bool Lumatra_TaskTray::Create()
{
    if (!CreateTrayWnd()) {
        return false;
    }
    m_icon = ui::ApplicationIcon();
    if (!Area().IsAvailable()) {
        LTRACE("Lumatra_TaskTray::Create the desktop has no notification area; the program runs without its icon\n");
    }
    NotifyTip(plat::TrayAction::Add, m_icon, 57344);
    return true;
}

void Lumatra_TaskTray::BuildMenu()
{
    const auto add = [this](int id) {
        QAction* action = m_menu.addAction(res::LoadString(id));
        QObject::connect(action, &QAction::triggered, &m_menu, [this, id] { OnMenuCommand(id); });
        return action;
    };
    // Open is the default action; a double click or an enabled single click sends the same
    // command.
    m_menu.setDefaultAction(add(ID_TRAY_OPEN));
    m_menu.addSeparator();
    add(ID_TRAY_VERSION);
    add(ID_TRAY_HELP);
    m_menu.addSeparator();
    add(ID_TRAY_EXIT);
}

void Lumatra_TaskTray::OnMenuCommand(int id)
{
    switch (id) {
    case ID_TRAY_OPEN: PostCommand(CMD_OPEN); break;
    case ID_TRAY_VERSION: PostCommand(CMD_VERSION); break;
    case ID_TRAY_HELP: PostCommand(CMD_HELP); break;
    case ID_TRAY_EXIT: PostCommand(CMD_EXIT); break;
    default: break;
    }
}

void Lumatra_TaskTray::PostCommand(plat::WPARAM command)
{
    LTRACE("Lumatra_TaskTray::PostCommand( %d )\n", static_cast<int>(command));
    plat::PostMessage(m_hControlWnd, WM_APP_CTRLWND_COMMAND, command);
}

// ------------------------------------------------------------------ clicks

void Lumatra_TaskTray::OnSingleClick()
{
    // With the store's control flag at 1, a single click opens like a double click. Any other
    // value shows the menu, as a right click does.
    if (m_store.GetAppData().m_byCtrlFlag.Get() == 1) {
        OnMenuCommand(ID_TRAY_OPEN);
    } else {
        OnRightClick();
    }
}

void Lumatra_TaskTray::OnRightClick()
{
    Area().PopupMenu(&m_menu);
}

void Lumatra_TaskTray::OnDoubleClick()
{
    OnMenuCommand(ID_TRAY_OPEN);
}

void Lumatra_TaskTray::OnBalloonClick()
{
    if (IsBalloonClickable()) {
        PostCommand(CMD_SHOW);
    }
}

plat::LRESULT Lumatra_TaskTray::OnTaskbarCreated()
{
    LTRACE("Lumatra_TaskTray::OnTaskbarCreated\n");
    // Deletes the icon and adds it again with the same icon and tip as Create, so it shows in the
    // newly created taskbar.
    Notify(plat::TrayAction::Delete, std::nullopt, std::nullopt, std::nullopt);
    NotifyTip(plat::TrayAction::Add, m_icon, 57344);
    return 0;
}

// ------------------------------------------------------------------ balloons

void Lumatra_TaskTray::ShowTrayBalloon(const std::optional<QString>& balloon, int kind, const QString& tooltip,
                                       const char* untracedText)
{
    // When untracedText is given, the trace names only that label and never the balloon text. With
    // no balloon, nothing is traced, but the tooltip is still passed on.
    if (balloon && untracedText) {
        LTRACE("Lumatra_TaskTray::ShowBalloon kind<%d> (%s: text not traced)\n", kind, untracedText);
    } else if (balloon) {
        LTRACE("Lumatra_TaskTray::ShowBalloon kind<%d> %s\n", kind, qUtf8Printable(OneLine(*balloon)));
    }
    ShowBalloon(tooltip, balloon, kind);
}

void Lumatra_TaskTray::OnSharedFolderChanged()
{
    ShowTrayBalloon(res::LoadString(2002), BALLOON_CLICKABLE, res::LoadString(57344));
}

QString Lumatra_TaskTray::FormatPhoneTime(const QString& stamp)
{
    if (stamp.size() != kPhoneTimeLength) {
        return stamp;
    }
    // Takes characters 0-3, 4-5 and 6-7 joined by '/', skips character 8, then takes 9-10, 11-12
    // and 13-14 joined by ':'. Stamps of any other length are returned unchanged.
    return stamp.mid(0, 4) + QLatin1Char('/') + stamp.mid(4, 2) + QLatin1Char('/') + stamp.mid(6, 2) +
           QLatin1Char(' ') + stamp.mid(9, 2) + QLatin1Char(':') + stamp.mid(11, 2) + QLatin1Char(':') +
           stamp.mid(13, 2);
}

std::optional<QString> Lumatra_TaskTray::EventText(const std::vector<CEventRecord>& events)
{
    QString text;
    for (const CEventRecord& event : events) {
        const QString time = FormatPhoneTime(event.dateTime);
        // Each record overwrites the text, so only the last event's text is shown. A single record
        // of an unknown kind makes the whole result nullopt, and then no balloon appears. An empty
        // list gives an empty string, not nullopt.
        switch (event.kind) {
        case CEventRecord::SHORT_MESSAGE:
            text = FillPercentS(res::LoadString(2013), {time, event.peer, event.content});
            break;
        case CEventRecord::VOICE_CALL:
            text = FillPercentS(res::LoadString(2014), {time, event.peer});
            break;
        case CEventRecord::CARRIER_MAIL:
            text = FillPercentS(res::LoadString(2015), {time});
            break;
        default:
            return std::nullopt;
        }
    }
    return text;
}

void Lumatra_TaskTray::OnPhoneEvents(const std::vector<CEventRecord>& events)
{
    const std::optional<QString> text = EventText(events);
    if (text) {
        // The phone's texts (sender, caller, message) are the user's own:
        // the trace says only what kind of event was shown.
        ShowTrayBalloon(*text, BALLOON_CLICKABLE, res::LoadString(57344),
                        events.empty() ? "no event" : EventKindName(events.back().kind));
    }
}

int Lumatra_TaskTray::CopyPercent() const
{
    const uint64_t total = m_store.GetLinkData().m_qwTotalBytes.Get();
    const uint64_t done = m_store.GetLinkData().m_qwTotalBytesDone.Get();
    // A zero total gives 0 rather than dividing by zero. For example, 512 bytes done of 2048 gives
    // 25. A done count above the total is clamped to 100.
    if (total == 0) {
        return 0;
    }
    const double percent = 100.0 * static_cast<double>(done) / static_cast<double>(total);
    return std::clamp(static_cast<int>(percent), 0, 100);
}

QString Lumatra_TaskTray::CopyText(int stringId, const QStringList& extra) const
{
    QString pcName;
    QString phoneName;
    {
        // The store's lock is held only while the two names are copied out of the work profile.
        std::lock_guard guard(m_store.GetLock());
        CDataSetProfile* work = m_store.GetWorkProfile();
        pcName = work->PC_BluetoothID.Get();
        phoneName = work->SP_BluetoothID.Get();
    }
    // A copy direction of 1 puts the phone's name first; any other value puts the PC's name first.
    // The extra arguments follow the two names.
    QStringList args = m_store.GetLinkData().m_byCopyDirection.Get() == 1 ? QStringList{phoneName, pcName}
                                                                           : QStringList{pcName, phoneName};
    return res::FormatString(stringId, args + extra);
}

int Lumatra_TaskTray::OnPhoneCopyProgress(int percent)
{
    const int shown = CopyPercent();
    const QString title = res::LoadString(57344);
    // A percent of 0 shows the non-clickable starting text. A value of 100 or above clears the
    // balloon with an empty text. Any value in between updates only the tooltip.
    if (percent == 0) {
        ShowTrayBalloon(CopyText(2001, {}), BALLOON_NOT_CLICKABLE, title);
    } else if (percent >= 100) {
        ShowTrayBalloon(QString(), BALLOON_UPDATE, title);
    } else {
        // The tooltip and the return value use the percentage computed from the store's byte
        // counts, not the percent argument.
        ShowTrayBalloon(std::nullopt, BALLOON_UPDATE, CopyText(2000, {QString::number(shown)}));
    }
    return shown;
}

void Lumatra_TaskTray::OnPhoneCopyFinished(ResultCode result)
{
    Q_UNUSED(result); // the balloon goes either way
    ShowTrayBalloon(QString(), BALLOON_UPDATE, res::LoadString(57344));
}
