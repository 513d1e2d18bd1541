/*
 * Shows the tray icon through a QSystemTrayIcon and its balloon through CDesktopNotifications, and
 * turns their signals into TrayEvent values for a single listener. The constructor wires three
 * sources: icon activations go through OnActivated, a registration of the watched tray service
 * fires AreaCreated, and the notification click and close handlers compare ids against
 * m_balloonId. ShowBalloon keeps m_balloonId naming the one notification on screen, 0 when none.
 */
#include "platform/linux/QtNotificationArea.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QStyleHints>
#include <QTextDocument>

namespace plat::linuxbackend {

namespace {

const QString kTrayWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

} // namespace

CQtNotificationArea::CQtNotificationArea() : CQtNotificationArea(QDBusConnection::sessionBus()) {}

CQtNotificationArea::CQtNotificationArea(const QDBusConnection& bus)
    : m_notifications(bus, QGuiApplication::applicationDisplayName()),
      m_watcher(kTrayWatcher, bus, QDBusServiceWatcher::WatchForRegistration)
{
    connect(&m_icon, &QSystemTrayIcon::activated, this, &CQtNotificationArea::OnActivated);
    connect(&m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { Fire(TrayEvent::AreaCreated); });
    m_notifications.SetClickHandler([this](uint32_t id) {
        // A zero id is ignored so that a click reported while no balloon is tracked (m_balloonId
        // 0) is not taken as a balloon click.
        if (id != 0 && id == m_balloonId) {
            Fire(TrayEvent::BalloonClick);
        }
    });
    m_notifications.SetClosedHandler([this](uint32_t id) {
        // Clearing the id on close means the next ShowBalloon passes 0 and asks for a new
        // notification instead of replacing one that is gone.
        if (id == m_balloonId) {
            m_balloonId = 0;
        }
    });
}

CQtNotificationArea::~CQtNotificationArea()
{
    m_icon.hide();
}

void CQtNotificationArea::SetListener(std::function<void(TrayEvent)> listener)
{
    m_listener = std::move(listener);
}

bool CQtNotificationArea::IsAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool CQtNotificationArea::Notify(TrayAction action, const TrayUpdate& update)
{
    if (action == TrayAction::Delete) {
        m_icon.hide();
        // Empty text closes any balloon still showing.
        ShowBalloon(QString(), QString());
        return true;
    }
    if (update.icon) {
        m_icon.setIcon(*update.icon);
    }
    if (update.tooltip) {
        // Tooltips may be read as rich text; names from the phone stay text.
        m_icon.setToolTip(Qt::convertFromPlainText(*update.tooltip, Qt::WhiteSpaceNormal));
    }
    if (action == TrayAction::Add) {
        m_icon.show();
    }
    if (update.balloonText) {
        ShowBalloon(update.balloonTitle.value_or(QString()), *update.balloonText);
    }
    // The result is whether a tray is available, not whether each step took effect.
    return IsAvailable();
}

void CQtNotificationArea::ShowBalloon(const QString& title, const QString& text)
{
    if (text.isEmpty()) {
        if (m_balloonId != 0) {
            m_notifications.Close(m_balloonId);
            m_balloonId = 0;
        }
        return;
    }
    // The current id goes in as the one to replace, so a second balloon takes the place of the
    // first; the id returned becomes the tracked one.
    m_balloonId = m_notifications.Show(title, text, m_balloonId);
}

void CQtNotificationArea::PopupMenu(QMenu* menu)
{
    if (menu) {
        menu->popup(QCursor::pos());
    }
}

int CQtNotificationArea::DoubleClickTimeMs() const
{
    return QGuiApplication::styleHints()->mouseDoubleClickInterval();
}

void CQtNotificationArea::OnActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        // A single Trigger is reported as a press followed by a release.
        Fire(TrayEvent::LeftDown);
        Fire(TrayEvent::LeftUp);
        break;
    case QSystemTrayIcon::DoubleClick:
        Fire(TrayEvent::LeftDoubleClick);
        Fire(TrayEvent::LeftUp);
        break;
    case QSystemTrayIcon::Context:
        Fire(TrayEvent::RightUp);
        break;
    default:
        break;
    }
}

void CQtNotificationArea::Fire(TrayEvent event)
{
    // Events raised before SetListener are dropped.
    if (m_listener) {
        m_listener(event);
    }
}

} // namespace plat::linuxbackend
