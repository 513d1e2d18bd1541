/*
 * Lays out a fixed 360x56 row: the PC icon at the left, the phone icon at the right, a 4-pixel
 * line between them and a 16-pixel marker. The marker moves along a track that the constructor
 * computes once from the two icon rectangles.
 */
#include "ui/MovingIcon.h"

#include "ui/Pictures.h"

#include <QLabel>

#include <algorithm>

namespace {
constexpr int kRowWidth = 360;
constexpr int kRowHeight = 56;
constexpr int kIconSide = 48;
constexpr int kMarkerSide = 16;
constexpr int kTrackMargin = 15;

QLabel* PictureLabel(QWidget* parent, int id, const QRect& where)
{
    auto* label = new QLabel(parent);
    label->setPixmap(ui::Picture(id, where.size()));
    label->setGeometry(where);
    return label;
}
} // namespace

CMovingIcon::CMovingIcon(OverRange overRange, QWidget* parent) : QWidget(parent), m_overRange(overRange)
{
    setFixedSize(kRowWidth, kRowHeight);
    const int iconTop = (kRowHeight - kIconSide) / 2;
    const QRect pc(0, iconTop, kIconSide, kIconSide);
    const QRect phone(kRowWidth - kIconSide, iconTop, kIconSide, kIconSide);
    m_pPc = PictureLabel(this, ui::IDI_LINK_PC, pc);
    m_pPhone = PictureLabel(this, ui::IDI_LINK_PHONE, phone);
    const int lineTop = kRowHeight / 2 - 2;
    m_pLine = PictureLabel(this, ui::IDB_LINK_LINE,
                           QRect(pc.right() + 1 + 4, lineTop, phone.left() - pc.right() - 1 - 8, 4));
    const int markerTop = (kRowHeight - kMarkerSide) / 2;
    m_pMarker = PictureLabel(this, ui::IDI_LINK_MOVING, QRect(0, markerTop, kMarkerSide, kMarkerSide));
    m_track = ComputeTrack(m_pPc->geometry(), m_pPhone->geometry(), kMarkerSide);
    Reset();
}

CMovingIcon::Track CMovingIcon::ComputeTrack(const QRect& pcIcon, const QRect& phoneIcon, int markerWidth)
{
    // QRect::right() is the last pixel inside; the edge right of it is +1.
    const int pcRight = pcIcon.x() + pcIcon.width();
    Track track;
    track.left = pcRight + kTrackMargin;
    // For this row pcRight is 48, so left is 63 and width is 312 - 48 - 16 - 30 = 218; at 100 the
    // marker's right edge is 297, 15 pixels left of the phone.
    track.width = phoneIcon.x() - pcRight - markerWidth - 2 * kTrackMargin;
    return track;
}

void CMovingIcon::SetProgress(int percent)
{
    if (percent > 100) {
        if (m_overRange == OverRange::Hide) {
            m_pMarker->hide();
        }
        return;
    }
    percent = std::max(percent, 0);
    // Example: 50 gives 63 + 218 * 50 / 100 = 172, with integer division truncating; in an Ignore
    // row a value above 100 leaves the marker where it was.
    m_pMarker->move(m_track.left + m_track.width * percent / 100, m_pMarker->y());
    m_pMarker->show();
}

void CMovingIcon::Reset()
{
    m_pMarker->hide();
}

bool CMovingIcon::IsMarkerShown() const
{
    return !m_pMarker->isHidden();
}

int CMovingIcon::MarkerLeft() const
{
    return m_pMarker->x();
}
