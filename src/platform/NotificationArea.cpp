/*
 * Chooses the notification-area backend from the kind passed in: a recording area on Sim,
 * otherwise a Qt tray icon; the caller owns it.
 */
#include "platform/NotificationArea.h"

#include "platform/linux/QtNotificationArea.h"
#include "platform/sim/SimNotificationArea.h"

namespace plat {

std::unique_ptr<INotificationArea> CreateNotificationArea(PlatformKind kind)
{
    if (kind == PlatformKind::Sim) {
        return std::make_unique<sim::CSimNotificationArea>();
    }
    return std::make_unique<linuxbackend::CQtNotificationArea>();
}

} // namespace plat
