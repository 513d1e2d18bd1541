// Draws the application icon (a PC and a smartphone joined by a link) at the
// sizes desktops use and writes one PNG per size into the hicolor layout:
//   lumatra-icon OUTPUT_DIR
// writes OUTPUT_DIR/<n>x<n>/apps/lumatra.png. Drawn with plain shapes so that
// every size is crisp and no picture file has to be kept in the tree.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

const int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

void DrawIcon(QPainter& p, qreal s)
{
    p.setRenderHint(QPainter::Antialiasing);
    // Background: a rounded square in the product's blue.
    QPainterPath tile;
    tile.addRoundedRect(QRectF(s * 0.03, s * 0.03, s * 0.94, s * 0.94), s * 0.2, s * 0.2);
    QLinearGradient sky(0, 0, 0, s);
    sky.setColorAt(0, QColor(0x2f, 0x7d, 0xd1));
    sky.setColorAt(1, QColor(0x00, 0x33, 0x99));
    p.fillPath(tile, sky);

    // The PC: a screen on a stand, on the left.
    const QColor white(0xff, 0xff, 0xff);
    const QColor glass(0xbf, 0xe0, 0xff);
    p.setPen(Qt::NoPen);
    p.setBrush(white);
    p.drawRoundedRect(QRectF(s * 0.12, s * 0.30, s * 0.44, s * 0.32), s * 0.03, s * 0.03);
    p.setBrush(glass);
    p.drawRect(QRectF(s * 0.15, s * 0.33, s * 0.38, s * 0.26));
    p.setBrush(white);
    p.drawRect(QRectF(s * 0.30, s * 0.62, s * 0.08, s * 0.08));
    p.drawRoundedRect(QRectF(s * 0.22, s * 0.69, s * 0.24, s * 0.04), s * 0.02, s * 0.02);

    // The smartphone, on the right.
    p.drawRoundedRect(QRectF(s * 0.64, s * 0.26, s * 0.24, s * 0.46), s * 0.04, s * 0.04);
    p.setBrush(glass);
    p.drawRect(QRectF(s * 0.67, s * 0.31, s * 0.18, s * 0.34));

    // The link: an arc over both with a dot at each end.
    QPen arc(QColor(0xff, 0xc8, 0x3d));
    arc.setWidthF(qMax<qreal>(1.0, s * 0.045));
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    p.setBrush(Qt::NoBrush);
    QPainterPath link;
    link.moveTo(s * 0.34, s * 0.24);
    link.quadTo(s * 0.55, s * 0.02, s * 0.76, s * 0.20);
    p.drawPath(link);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: lumatra-icon OUTPUT_DIR\n", stderr);
        return 64;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (int size : kSizes) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        DrawIcon(painter, size);
        painter.end();
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        if (!QDir().mkpath(dir) || !image.save(dir + QStringLiteral("/lumatra.png"))) {
            std::fprintf(stderr, "lumatra-icon: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
