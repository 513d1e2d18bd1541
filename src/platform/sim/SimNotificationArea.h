#pragma once

#include "platform/NotificationArea.h"

#include <optional>

namespace plat::sim {

// A notification area that keeps what it was given: whether the icon is
// there, its tooltip, the balloon showing, how many balloons were shown and
// the menus opened (counts, not a history: the simulated program may run for
// days). Tests (and the demonstration) fire the icon's events, make the area
// vanish (the icon is lost) and come back (AreaCreated), or make it absent.
class CSimNotificationArea : public INotificationArea {
public:
    struct Balloon {
        QString title;
        QString text;
    };

    void SetListener(std::function<void(TrayEvent)> listener) override;
    bool IsAvailable() const override { return m_available; }
    // Add fails when the icon is there, Modify and Delete when it is not, and
    // every action while the area is absent or gone.
    bool Notify(TrayAction action, const TrayUpdate& update) override;
    void PopupMenu(QMenu* menu) override;
    int DoubleClickTimeMs() const override { return m_doubleClickMs; }

    // Script.
    void SetAvailable(bool available) { m_available = available; }
    void SetDoubleClickTime(int ms) { m_doubleClickMs = ms; }
    // Delivers an event of the icon to the listener, now.
    void Fire(TrayEvent event);
    // The area goes away and takes the icon with it.
    void Vanish();
    // The area is back (empty): AreaCreated is fired.
    void Return();

    // State.
    bool HasIcon() const { return m_hasIcon; }
    bool HasIconImage() const { return !m_icon.isNull(); }
    QString Tooltip() const { return m_tooltip; }
    // The balloon showing, if any.
    std::optional<Balloon> CurrentBalloon() const { return m_balloon; }
    // How many balloons were shown (removals not counted).
    int BalloonsShown() const { return m_balloonsShown; }
    int MenuPopups() const { return m_menuPopups; }
    QMenu* LastMenu() const { return m_lastMenu; }

private:
    std::function<void(TrayEvent)> m_listener;
    bool m_available = true;
    bool m_gone = false;
    int m_doubleClickMs = 400;
    bool m_hasIcon = false;
    QIcon m_icon;
    QString m_tooltip;
    std::optional<Balloon> m_balloon;
    int m_balloonsShown = 0;
    int m_menuPopups = 0;
    QMenu* m_lastMenu = nullptr;
};

} // namespace plat::sim
