/*
 * Turns notification-area events into click handlers through posted messages. OnAreaEvent posts
 * the icon's callback message. OnCallback starts timers or posts click messages. OnTimer turns
 * expired timers into single or balloon clicks, and WindowProc hands these to the virtual
 * handlers. Notify builds the record sent to the area and remembers the current icon, so an
 * unchanged icon is not sent again. CreateTrayWnd must run before events arrive; DestroyTrayWnd
 * detaches the listener and stops both timers.
 */
#include "shell/TrayWnd.h"

#include "resources/StringTable.h"
#include "shell/Trace.h"

namespace {

// Keeps at most chars - 1 characters, leaving room for the terminator; e.g. kTooltipChars 128
// keeps 127.
QString CutTo(const QString& text, int chars)
{
    return text.left(chars - 1);
}

} // namespace

CTrayWnd::CTrayWnd(std::unique_ptr<plat::INotificationArea> area) : m_area(std::move(area)) {}

CTrayWnd::~CTrayWnd()
{
    DestroyTrayWnd();
}

bool CTrayWnd::CreateTrayWnd()
{
    // Calling it again on a made window does nothing and succeeds.
    if (GetSafeHwnd() != 0) {
        return true;
    }
    if (Create() == 0) {
        return false;
    }
    // Stays 0 when not registered; WindowProc then never matches it.
    m_nTaskbarCreated = plat::RegisterWindowMessage(QStringLiteral("TaskbarCreated"));
    const plat::HWND self = GetSafeHwnd();
    // The area's events reach the window as its callback message, posted, so
    // they are handled in order and never inside the area's own call.
    m_area->SetListener([this, self](plat::TrayEvent event) {
        // The captured handle lets an event that comes after the window is gone be dropped instead
        // of reaching it.
        if (plat::IsWindow(self)) {
            OnAreaEvent(event);
        }
    });
    return true;
}

void CTrayWnd::DestroyTrayWnd()
{
    if (GetSafeHwnd() == 0) {
        return;
    }
    // The listener is cleared first so that no event is posted to a window being destroyed.
    m_area->SetListener(nullptr);
    plat::KillTimer(GetSafeHwnd(), TIMER_SINGLE_CLICK);
    plat::KillTimer(GetSafeHwnd(), TIMER_BALLOON_CLICK);
    Destroy();
}

void CTrayWnd::OnAreaEvent(plat::TrayEvent event)
{
    const plat::HWND self = GetSafeHwnd();
    switch (event) {
    case plat::TrayEvent::LeftDown:
        plat::PostMessage(self, WM_TRAY_CALLBACK, TRAY_ICON_ID, TRAY_LBUTTONDOWN);
        break;
    case plat::TrayEvent::LeftUp:
        plat::PostMessage(self, WM_TRAY_CALLBACK, TRAY_ICON_ID, TRAY_LBUTTONUP);
        break;
    case plat::TrayEvent::LeftDoubleClick:
        plat::PostMessage(self, WM_TRAY_CALLBACK, TRAY_ICON_ID, TRAY_LBUTTONDBLCLK);
        break;
    case plat::TrayEvent::RightUp:
        plat::PostMessage(self, WM_TRAY_CALLBACK, TRAY_ICON_ID, TRAY_RBUTTONUP);
        break;
    case plat::TrayEvent::BalloonClick:
        plat::PostMessage(self, WM_TRAY_CALLBACK, TRAY_ICON_ID, TRAY_BALLOONUSERCLICK);
        break;
    case plat::TrayEvent::AreaCreated:
        plat::PostMessage(self, m_nTaskbarCreated);
        break;
    }
}

bool CTrayWnd::Notify(plat::TrayAction action, const std::optional<QIcon>& icon,
                      const std::optional<QString>& tooltip, const std::optional<QString>& balloon)
{
    plat::TrayUpdate update;
    // Icons are compared by cache key; an unchanged icon is left out of the update.
    if (icon && (!m_currentIcon || m_currentIcon->cacheKey() != icon->cacheKey())) {
        update.icon = icon;
        m_currentIcon = icon;
    }
    // Forgotten after the update is built, so a later Add sends the icon again.
    if (action == plat::TrayAction::Delete) {
        m_currentIcon.reset();
    }
    if (tooltip) {
        update.tooltip = CutTo(*tooltip, kTooltipChars);
    }
    if (balloon) {
        update.balloonText = CutTo(*balloon, kBalloonChars);
        // The title is loaded only when a balloon is set.
        update.balloonTitle = CutTo(res::LoadString(57344), kTitleChars);
    }
    const bool done = m_area->Notify(action, update);
    LTRACE("CTrayWnd::Notify( %d ) = %d\n", static_cast<int>(action), done ? 1 : 0);
    return done;
}

bool CTrayWnd::NotifyTip(plat::TrayAction action, const std::optional<QIcon>& icon, int stringId)
{
    return Notify(action, icon, res::LoadString(stringId), std::nullopt);
}

bool CTrayWnd::ShowBalloon(const QString& tooltip, const std::optional<QString>& balloon, int kind)
{
    // BALLOON_UPDATE, or any other kind, leaves the clickable flag as it was.
    if (kind == BALLOON_CLICKABLE || kind == BALLOON_NOT_CLICKABLE) {
        m_bBalloonClickable = kind == BALLOON_CLICKABLE;
    }
    // Passing the current icon means Notify sees no change and sends only the texts.
    return Notify(plat::TrayAction::Modify, m_currentIcon, tooltip, balloon);
}

plat::LRESULT CTrayWnd::WindowProc(plat::MSG& msg)
{
    switch (msg.message) {
    case WM_TRAY_CALLBACK:
        if (msg.wParam == TRAY_ICON_ID) {
            OnCallback(msg.lParam);
        }
        return 0;
    case plat::WM_TIMER:
        OnTimer(static_cast<plat::TimerIdT>(msg.wParam));
        return 0;
    case WM_LBUTTONUP:
        OnSingleClick();
        return 0;
    case WM_RBUTTONUP:
        OnRightClick();
        return 0;
    case WM_LBUTTONDBLCLK:
        OnDoubleClick();
        return 0;
    case WM_TRAY_BALLOON_CLICK:
        OnBalloonClick();
        return 0;
    default:
        // Without the non-zero test, a message numbered 0 would be taken for the area's restart.
        if (m_nTaskbarCreated != 0 && msg.message == m_nTaskbarCreated) {
            return OnTaskbarCreated();
        }
        return 0;
    }
}

void CTrayWnd::OnCallback(plat::LPARAM event)
{
    const plat::HWND self = GetSafeHwnd();
    switch (event) {
    // A press clears the double-click flag and starts a one-shot timer of the desktop's
    // double-click time; if no double click comes, OnTimer reports a single click.
    case TRAY_LBUTTONDOWN:
        m_bDoubleClick = false;
        plat::SetTimer(self, TIMER_SINGLE_CLICK, m_area->DoubleClickTimeMs(), true);
        break;
    case TRAY_LBUTTONUP:
        // A plain release does nothing, because the timer decides on the single click.
        if (m_bDoubleClick) {
            plat::PostMessage(self, WM_LBUTTONDBLCLK);
        }
        break;
    case TRAY_LBUTTONDBLCLK:
        // Killing the timer keeps the double click from also reporting a single click.
        m_bDoubleClick = true;
        plat::KillTimer(self, TIMER_SINGLE_CLICK);
        break;
    case TRAY_RBUTTONUP:
        // Also marks a right click, so a balloon click still waiting on its timer is dropped.
        m_bRightClick = true;
        plat::PostMessage(self, WM_RBUTTONUP);
        break;
    case TRAY_BALLOONUSERCLICK:
        m_bRightClick = false;
        // Example: after a balloon click, a right click within 1000 ms sets m_bRightClick, and the
        // expiring timer posts nothing.
        plat::SetTimer(self, TIMER_BALLOON_CLICK, kBalloonClickDelayMs, true);
        break;
    default:
        break;
    }
}

void CTrayWnd::OnTimer(plat::TimerIdT id)
{
    const plat::HWND self = GetSafeHwnd();
    // Each timer is killed when it fires, so it runs only once.
    plat::KillTimer(self, id);
    if (id == TIMER_SINGLE_CLICK) {
        plat::PostMessage(self, WM_LBUTTONUP);
    } else if (id == TIMER_BALLOON_CLICK) {
        if (!m_bRightClick) {
            plat::PostMessage(self, WM_TRAY_BALLOON_CLICK);
        }
        // Cleared after every balloon timer, so an earlier right click cannot cancel a later
        // balloon click.
        m_bRightClick = false;
    }
}
