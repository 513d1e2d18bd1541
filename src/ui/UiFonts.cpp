#include "ui/UiFonts.h"

#include "resources/Language.h"
#include "resources/StringTable.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QStringList>

namespace ui {

QFont WindowFont(int pointSize)
{
    // The named face first. Japanese texts then take one of the CJK faces a
    // Linux desktop ships, so that they never fall back to a face without
    // their glyphs; English texts take the desktop's own face, with the CJK
    // faces behind it only for what the phone names in Japanese (a face is
    // loaded once a text needs one of its glyphs).
    QStringList families{res::LoadString(500)};
    if (res::CurrentLanguage() == res::Language::English) {
        families << QFontInfo(QGuiApplication::font()).family();
    }
    families << QStringLiteral("Noto Sans CJK JP") << QStringLiteral("Noto Sans JP") << QStringLiteral("IPAGothic")
             << QStringLiteral("VL Gothic");
    QFont font;
    font.setFamilies(families);
    font.setPointSize(pointSize);
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace ui
