#include "ui/UiFonts.h"

#include "resources/StringTable.h"

#include <QStringList>

namespace ui {

QFont WindowFont(int pointSize)
{
    QFont font;
    // The named face first; the CJK faces a Linux desktop ships follow, so
    // Japanese text never falls back to a face without its glyphs.
    font.setFamilies(QStringList{res::LoadString(500), QStringLiteral("Noto Sans CJK JP"),
                                 QStringLiteral("Noto Sans JP"), QStringLiteral("IPAGothic"),
                                 QStringLiteral("VL Gothic")});
    font.setPointSize(pointSize);
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace ui
