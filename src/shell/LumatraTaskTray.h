#pragma once

// The program's icon in the notification area: its tooltip, the balloons for
// a changed shared folder, the phone's events and a copy the phone started,
// and the menu and clicks that send commands to the control window.
//
// Rules kept: commands reach the control window only as posted 0xA101
// commands; a balloon click opens the program only when the last balloon was
// a clickable one; what the phone sent is shown as plain text; the icon comes
// back when the notification area does. Where the desktop has no
// notification area the program runs on and says so once in the trace.

#include "shell/CtrlWndServices.h"
#include "shell/TrayWnd.h"

#include <QMenu>

class CDataBase;

class Lumatra_TaskTray : public CTrayWnd, public shell::ITrayIcon {
public:
    // Menu 32774's items (their ids are also their string numbers).
    static constexpr int ID_TRAY_OPEN = 32771;
    static constexpr int ID_TRAY_VERSION = 57664;
    static constexpr int ID_TRAY_HELP = 32772;
    static constexpr int ID_TRAY_EXIT = 57665;

    // The area to live in, the control window the commands go to and the
    // store (runtime settings and the work profile).
    Lumatra_TaskTray(std::unique_ptr<plat::INotificationArea> area, plat::HWND controlWindow, CDataBase& store);
    ~Lumatra_TaskTray() override;

    // Makes the window and adds the icon with the application title.
    bool Create();

    // shell::ITrayIcon
    void OnSharedFolderChanged() override;
    void OnPhoneEvents(const std::vector<CEventRecord>& events) override;
    int OnPhoneCopyProgress(int percent) override;
    void OnPhoneCopyFinished(ResultCode result) override;

    // The context menu (menu 32774's first popup).
    QMenu& Menu() { return m_menu; }
    // The balloon text of an event list: the last event's text; empty for an
    // empty list; none when an event of unknown type stops the handling.
    static std::optional<QString> EventText(const std::vector<CEventRecord>& events);
    // The phone's "YYYYMMDD?hhmmss" as "YYYY/MM/DD hh:mm:ss"; other texts as they came.
    static QString FormatPhoneTime(const QString& stamp);

protected:
    void OnSingleClick() override;
    void OnRightClick() override;
    void OnDoubleClick() override;
    void OnBalloonClick() override;
    plat::LRESULT OnTaskbarCreated() override;

private:
    void BuildMenu();
    void OnMenuCommand(int id);
    void PostCommand(plat::WPARAM command);
    // Shows the balloon and traces its text, or, for a text of the user's
    // from the phone, only what untracedText says it is.
    void ShowTrayBalloon(const std::optional<QString>& balloon, int kind, const QString& tooltip,
                         const char* untracedText = nullptr);
    // 2000 / 2001 with the work profile's Bluetooth names in copy order.
    QString CopyText(int stringId, const QStringList& extra) const;
    int CopyPercent() const;

    plat::HWND m_hControlWnd;
    CDataBase& m_store;
    QIcon m_icon;
    QMenu m_menu;
};
