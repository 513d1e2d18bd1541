/*
 * Stands in for the system tray: it tracks whether one icon is shown with its tooltip and balloon,
 * counts balloons and menu pop-ups, and lets a test fire tray events or make the area vanish and
 * come back.
 */
#include "platform/sim/SimNotificationArea.h"

namespace plat::sim {

void CSimNotificationArea::SetListener(std::function<void(TrayEvent)> listener)
{
    m_listener = std::move(listener);
}

bool CSimNotificationArea::Notify(TrayAction action, const TrayUpdate& update)
{
    // Every action fails while the area is unavailable or has vanished.
    if (!m_available || m_gone) {
        return false;
    }
    switch (action) {
    case TrayAction::Add:
        if (m_hasIcon) {
            return false;
        }
        m_hasIcon = true;
        break;
    case TrayAction::Modify:
        if (!m_hasIcon) {
            return false;
        }
        break;
    // Delete clears the icon's state and ignores the update's contents.
    case TrayAction::Delete:
        if (!m_hasIcon) {
            return false;
        }
        m_hasIcon = false;
        m_icon = QIcon();
        m_tooltip.clear();
        m_balloon.reset();
        return true;
    }
    if (update.icon) {
        m_icon = *update.icon;
    }
    if (update.tooltip) {
        m_tooltip = *update.tooltip;
    }
    if (update.balloonText) {
        // An empty balloon text hides the balloon; any other text shows it and adds one to the
        // count.
        if (update.balloonText->isEmpty()) {
            m_balloon.reset();
        } else {
            m_balloon = Balloon{update.balloonTitle.value_or(QString()), *update.balloonText};
            ++m_balloonsShown;
        }
    }
    return true;
}

void CSimNotificationArea::PopupMenu(QMenu* menu)
{
    ++m_menuPopups;
    m_lastMenu = menu;
}

void CSimNotificationArea::Fire(TrayEvent event)
{
    if (m_listener) {
        m_listener(event);
    }
}

void CSimNotificationArea::Vanish()
{
    m_gone = true;
    // The icon and tooltip values remain, but the icon counts as gone, so after Return the program
    // must Add it again.
    m_hasIcon = false;
    m_balloon.reset();
}

void CSimNotificationArea::Return()
{
    m_gone = false;
    // Announces the new area so the listener can add its icon again.
    Fire(TrayEvent::AreaCreated);
}

} // namespace plat::sim
