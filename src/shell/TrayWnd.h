#pragma once

// The hidden window behind the program's icon in the notification area. It
// turns the icon's raw mouse events into single clicks, double clicks, right
// clicks and balloon clicks, and keeps the icon's record (icon, tooltip,
// balloon) in the notification area.
//
// Rules kept: a single click is only reported once the desktop's double-click
// time has passed without a second press; a double click never also fires the
// single click; a balloon click is acted upon one second later, and not at
// all when a right click came in between. Texts are cut to the record's
// sizes. Runs on the UI thread; timers run on the process clock.

#include "platform/Message.h"
#include "platform/NotificationArea.h"

#include <QIcon>
#include <QString>

#include <memory>
#include <optional>

class CTrayWnd : public plat::CWindow {
public:
    // The icon's callback message, its id, and the posted balloon click.
    static constexpr plat::UINT WM_TRAY_CALLBACK = 0x8064;
    static constexpr plat::WPARAM TRAY_ICON_ID = 100;
    static constexpr plat::UINT WM_TRAY_BALLOON_CLICK = 0x8065;
    // Mouse events carried in lParam of the callback message.
    static constexpr plat::LPARAM TRAY_LBUTTONDOWN = 0x0201;
    static constexpr plat::LPARAM TRAY_LBUTTONUP = 0x0202;
    static constexpr plat::LPARAM TRAY_LBUTTONDBLCLK = 0x0203;
    static constexpr plat::LPARAM TRAY_RBUTTONUP = 0x0205;
    static constexpr plat::LPARAM TRAY_BALLOONUSERCLICK = 0x0405;
    // Window messages the clicks are posted as.
    static constexpr plat::UINT WM_LBUTTONUP = 0x0202;
    static constexpr plat::UINT WM_LBUTTONDBLCLK = 0x0203;
    static constexpr plat::UINT WM_RBUTTONUP = 0x0205;
    static constexpr plat::TimerIdT TIMER_SINGLE_CLICK = 4;
    static constexpr plat::TimerIdT TIMER_BALLOON_CLICK = 5;
    static constexpr int kBalloonClickDelayMs = 1000;
    // Record sizes, with room for the terminating character.
    static constexpr int kTooltipChars = 128;
    static constexpr int kBalloonChars = 256;
    static constexpr int kTitleChars = 64;

    // Balloon kinds of ShowBalloon.
    enum BalloonKind { BALLOON_CLICKABLE = 0, BALLOON_NOT_CLICKABLE = 1, BALLOON_UPDATE = 2 };

    explicit CTrayWnd(std::unique_ptr<plat::INotificationArea> area);
    ~CTrayWnd() override;

    // Makes the hidden window and starts taking the icon's events; false when
    // the window could not be made.
    bool CreateTrayWnd();
    void DestroyTrayWnd();

    // Adds, changes or deletes the icon. A new icon is handed over and becomes
    // the current one; delete forgets it. A tooltip text sets the tip; a
    // balloon text (an empty one too) sets the balloon under the application
    // title. False when the area refused (the next update tries again).
    bool Notify(plat::TrayAction action, const std::optional<QIcon>& icon, const std::optional<QString>& tooltip,
                const std::optional<QString>& balloon);
    // Notify with the string table's text as tooltip.
    bool NotifyTip(plat::TrayAction action, const std::optional<QIcon>& icon, int stringId);
    // Changes the tooltip and shows the balloon (none: the balloon is left as
    // it is; empty: the balloon showing is removed). Kinds 0 and 1 decide
    // whether a click on this balloon opens the program.
    bool ShowBalloon(const QString& tooltip, const std::optional<QString>& balloon, int kind);

    bool IsBalloonClickable() const { return m_bBalloonClickable; }
    plat::INotificationArea& Area() { return *m_area; }

protected:
    virtual void OnSingleClick() {}
    virtual void OnRightClick() {}
    virtual void OnDoubleClick() {}
    virtual void OnBalloonClick() {}
    virtual plat::LRESULT OnTaskbarCreated() { return 0; }

    plat::LRESULT WindowProc(plat::MSG& msg) override;
    const std::optional<QIcon>& CurrentIcon() const { return m_currentIcon; }

private:
    void OnCallback(plat::LPARAM event);
    void OnTimer(plat::TimerIdT id);
    void OnAreaEvent(plat::TrayEvent event);

    std::unique_ptr<plat::INotificationArea> m_area;
    std::optional<QIcon> m_currentIcon;
    bool m_bDoubleClick = false;
    bool m_bRightClick = false;
    bool m_bBalloonClickable = false;
    plat::UINT m_nTaskbarCreated = 0;
};
