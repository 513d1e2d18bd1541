#pragma once

// Screenshots of windows for the window tests: a PNG of a widget rendered
// offscreen, and the checks a person would make on it: every text has glyphs
// in the fonts the program uses (Japanese texts must not come out as empty
// boxes), every control a keyboard reaches has a name a screen reader can
// say, and no English text is cut off at the window's size.
//
// The PNG files go to $LUMATRA_SCREENSHOT_DIR/<language> ("en", "ja") when
// it is set, else to a temporary folder of the test program.

#include "resources/Language.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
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

#include <algorithm>
#include <memory>
#include <string>

namespace uitest {

// Where the screenshots of this run go.
inline QString ScreenshotDir()
{
    const QString language = res::LanguageCode(res::CurrentLanguage());
    QString dir = qEnvironmentVariable("LUMATRA_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        static std::unique_ptr<QTemporaryDir> temporary = std::make_unique<QTemporaryDir>();
        dir = temporary->path();
    }
    dir += QLatin1Char('/') + language;
    QDir().mkpath(dir);
    return dir;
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

// How a widget is named in a finding: its class and object name.
inline QString Describe(const QWidget& widget)
{
    return QString::fromLatin1(widget.metaObject()->className()) + QLatin1Char('#') + widget.objectName();
}

// The widgets of the window that are shown now (the window itself too).
inline QList<QWidget*> ShownWidgets(QWidget& root)
{
    QList<QWidget*> widgets{&root};
    for (QWidget* child : root.findChildren<QWidget*>()) {
        if (child->isVisibleTo(&root) && !child->isWindow()) {
            widgets << child;
        }
    }
    return widgets;
}

// The controls the keyboard reaches that have no name a screen reader can
// say (neither an accessible name, nor a text, nor a label bound to them).
inline QStringList UnnamedControls(QWidget& root)
{
    QStringList unnamed;
    for (QWidget* widget : ShownWidgets(root)) {
        if (widget->focusPolicy() == Qt::NoFocus || widget->isWindow() || widget->focusProxy() != nullptr) {
            continue;
        }
        // A scroll area's viewport is reached through its area.
        if (qobject_cast<QAbstractScrollArea*>(widget->parentWidget()) &&
            widget == static_cast<QAbstractScrollArea*>(widget->parentWidget())->viewport()) {
            continue;
        }
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        if (accessible == nullptr || accessible->text(QAccessible::Name).trimmed().isEmpty()) {
            unnamed << Describe(*widget);
        }
    }
    return unnamed;
}

// The controls the Tab key reaches out of reading order. Tab goes round the
// window's controls in a cycle; starting at the control first in reading
// order, each next one must be on the same line further right, or lower down.
inline QStringList TabOrderOutOfReadingOrder(QWidget& root)
{
    QList<QWidget*> chain;
    for (QWidget* widget = root.nextInFocusChain(); widget && widget != &root && chain.size() < 200;
         widget = widget->nextInFocusChain()) {
        if (!chain.contains(widget) && root.isAncestorOf(widget) && widget->isVisibleTo(&root) &&
            widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) && widget->focusProxy() == nullptr) {
            chain << widget;
        }
    }
    const auto place = [&root](const QWidget* widget) { return widget->mapTo(&root, QPoint(0, 0)); };
    const auto first = std::min_element(chain.begin(), chain.end(), [&place](const QWidget* a, const QWidget* b) {
        return std::pair(place(a).y(), place(a).x()) < std::pair(place(b).y(), place(b).x());
    });
    std::rotate(chain.begin(), first, chain.end());
    QStringList out;
    for (qsizetype i = 1; i < chain.size(); ++i) {
        const QRect before(place(chain[i - 1]), chain[i - 1]->size());
        const QRect after(place(chain[i]), chain[i]->size());
        const bool sameLine = after.top() < before.bottom() && before.top() < after.bottom();
        const bool inOrder = sameLine ? after.left() >= before.left() : after.top() >= before.bottom() - 1;
        if (!inOrder) {
            out << Describe(*chain[i - 1]) + QStringLiteral(" -> ") + Describe(*chain[i]);
        }
    }
    return out;
}

// The labels and buttons whose one-line text is wider than the widget
// (word-wrapped and deliberately elided texts are not cut).
inline QStringList CutOffTexts(QWidget& root)
{
    QStringList cut;
    for (QWidget* widget : ShownWidgets(root)) {
        if (widget->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) {
            continue; // takes the width it is given and elides to it
        }
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->wordWrap() && label->pixmap().isNull()) {
            text = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            text = button->text();
        }
        if (!text.isEmpty() && widget->width() < widget->sizeHint().width()) {
            cut << Describe(*widget) + QStringLiteral(": ") + text;
        }
    }
    return cut;
}

// Saves the window's screenshot <name>.png and returns what is wrong with
// it, one finding a line (empty when nothing is): no screenshot, characters
// without glyphs, unnamed controls, a tab order out of reading order, and
// (in English, whose texts are laid out for here) texts cut off.
inline std::string CheckWindow(QWidget& window, const QString& name)
{
    QStringList problems;
    if (SaveScreenshot(window, name).isEmpty()) {
        problems << QStringLiteral("no screenshot");
    }
    if (const QString missing = MissingGlyphs(window); !missing.isEmpty()) {
        problems << QStringLiteral("no glyphs: ") + missing;
    }
    for (const QString& control : UnnamedControls(window)) {
        problems << QStringLiteral("no name: ") + control;
    }
    for (const QString& step : TabOrderOutOfReadingOrder(window)) {
        problems << QStringLiteral("tab order: ") + step;
    }
    if (res::CurrentLanguage() == res::Language::English) {
        for (const QString& text : CutOffTexts(window)) {
            problems << QStringLiteral("cut off: ") + text;
        }
    }
    return problems.join(QLatin1Char('\n')).toStdString();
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
