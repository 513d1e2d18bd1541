/*
 * Maps each picture number to an SVG in the Qt resource tree and renders it into a transparent
 * pixmap of the size asked for. The application icon is built from four such renders.
 */
#include "ui/Pictures.h"

#include <QPainter>
#include <QSvgRenderer>

// The resources of a static library are registered by hand, outside any
// namespace.
static void InitPictureResources()
{
    Q_INIT_RESOURCE(pictures);
}

namespace ui {

namespace {
QString SourceOf(int id)
{
    switch (id) {
    case IDI_APPLICATION_ICON:
        return QStringLiteral(":/lumatra/pictures/app.svg");
    case IDI_LINK_PC:
        return QStringLiteral(":/lumatra/pictures/pc.svg");
    case IDI_LINK_PHONE:
        return QStringLiteral(":/lumatra/pictures/phone.svg");
    case IDI_LINK_MOVING:
        return QStringLiteral(":/lumatra/pictures/moving.svg");
    case IDB_LINK_LINE:
        return QStringLiteral(":/lumatra/pictures/line.svg");
    case IDI_ELEVATION_SHIELD:
        return QStringLiteral(":/lumatra/pictures/shield.svg");
    case IDB_FEATURE_COPY:
        return QStringLiteral(":/lumatra/pictures/copy.svg");
    case IDB_FEATURE_REMOTE:
        return QStringLiteral(":/lumatra/pictures/remote.svg");
    case IDB_FEATURE_TETHERING_ON:
        return QStringLiteral(":/lumatra/pictures/tethering-on.svg");
    case IDB_FEATURE_TETHERING_OFF:
        return QStringLiteral(":/lumatra/pictures/tethering-off.svg");
    default:
        return QString();
    }
}
} // namespace

QPixmap Picture(int id, QSize size)
{
    // Registration happens before any :/lumatra path is opened, so the paths resolve even though
    // the pictures are compiled into a static library.
    InitPictureResources();
    const QString source = SourceOf(id);
    // An unknown number, an empty size or an SVG that fails to load each give a null pixmap rather
    // than an error.
    if (source.isEmpty() || size.isEmpty()) {
        return QPixmap();
    }
    QSvgRenderer renderer(source);
    if (!renderer.isValid()) {
        return QPixmap();
    }
    QPixmap pixmap(size);
    // The transparent fill keeps any area the drawing leaves uncovered see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

QIcon ApplicationIcon()
{
    QIcon icon;
    // QIcon keeps all four sizes and picks the closest one for each place the icon is drawn.
    for (int side : {16, 32, 48, 64}) {
        icon.addPixmap(Picture(IDI_APPLICATION_ICON, QSize(side, side)));
    }
    return icon;
}

} // namespace ui
