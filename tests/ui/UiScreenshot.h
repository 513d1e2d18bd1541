#pragma once

// Screenshots of windows for the window tests: a PNG of a widget rendered
// offscreen, and a check that every text on it has glyphs in the fonts the
// program uses (Japanese texts must not come out as empty boxes).
//
// The PNG files go to $LUMATRA_SCREENSHOT_DIR when it is set (scripts/screenshots
// sets it to keep them), else to a temporary folder of the test program.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRawFont>
#include <QStringList>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QWidget>

#include <memory>

namespace uitest {

// Where the screenshots of this run go.
inline QString ScreenshotDir()
{
    const QString asked = qEnvironmentVariable("LUMATRA_SCREENSHOT_DIR");
    if (!asked.isEmpty()) {
        QDir().mkpath(asked);
        return asked;
    }
    static std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
    return dir->path();
}

// The texts a person reads on the widget and its children.
inline QStringList VisibleTexts(const QWidget& root)
{
    QStringList texts;
    QList<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<QWidget*>()) {
        widgets << child;
    }
    for (const QWidget* w : widgets) {
        if (!w->isVisibleTo(&root) && w != &root) {
            continue;
        }
        if (auto* menu = qobject_cast<const QMenu*>(w)) {
            for (const QAction* action : menu->actions()) {
                texts << action->text();
            }
        }
        if (auto* label = qobject_cast<const QLabel*>(w)) {
            texts << label->text();
        } else if (auto* button = qobject_cast<const QAbstractButton*>(w)) {
            texts << button->text();
        } else if (auto* edit = qobject_cast<const QLineEdit*>(w)) {
            if (edit->echoMode() == QLineEdit::Normal) {
                texts << edit->text();
            }
        } else if (auto* box = qobject_cast<const QGroupBox*>(w)) {
            texts << box->title();
        } else if (auto* tree = qobject_cast<const QTreeWidget*>(w)) {
            for (int c = 0; c < tree->columnCount(); ++c) {
                texts << tree->headerItem()->text(c);
            }
        }
    }
    texts.removeAll(QString());
    return texts;
}

// The characters of the widget's texts that its font cannot draw (the font
// the program would use for Japanese writing). Empty when all render.
inline QString MissingGlyphs(const QWidget& root)
{
    QString missing;
    const QRawFont raw = QRawFont::fromFont(root.font(), QFontDatabase::Japanese);
    for (const QString& text : VisibleTexts(root)) {
        for (const QChar c : text) {
            if (c.isSpace() || c.unicode() < 0x80 || c.isHighSurrogate() || c.isLowSurrogate()) {
                continue;
            }
            if (!raw.isValid() || !raw.supportsCharacter(c)) {
                missing += c;
            }
        }
    }
    return missing;
}

// Shows the widget offscreen, lets it lay out, and writes <name>.png.
// Returns the file's path, or an empty text when nothing could be written.
inline QString SaveScreenshot(QWidget& widget, const QString& name)
{
    widget.show();
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
    }
    const QImage image = widget.grab().toImage();
    if (image.isNull() || image.width() < 10 || image.height() < 10) {
        return QString();
    }
    const QString path = QDir(ScreenshotDir()).filePath(name + QStringLiteral(".png"));
    return image.save(path, "PNG") ? path : QString();
}

// True when the image holds at least a few pixels of the given colour (the
// header colour shows that text was drawn, not only the background).
inline bool HasColour(const QImage& image, QRgb colour, int atLeast = 10)
{
    int found = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF) && ++found >= atLeast) {
                return true;
            }
        }
    }
    return false;
}

} // namespace uitest
