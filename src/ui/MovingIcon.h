#pragma once

// The row that shows a link's progress: the PC icon, the phone icon, a thin
// line between them and a small marker that travels along the line.
//
// The marker's track starts 15 pixels right of the PC icon and ends 15 pixels
// left of the phone icon (track width = phone left - PC right - marker width
// - 30), at the marker's own height. Progress p (0..100) puts the marker's
// left edge at track left + track width * p / 100 and shows it. What a value
// above 100 does is the window's choice: hide the marker, or ignore it.

#include <QRect>
#include <QWidget>

class QLabel;

class CMovingIcon : public QWidget {
    Q_OBJECT
public:
    enum class OverRange { Hide, Ignore };

    // A row of fixed size with the pictures 129 (PC), 130 (phone), 132 (line)
    // and 131 (marker, hidden until the first progress).
    explicit CMovingIcon(OverRange overRange, QWidget* parent = nullptr);

    // The track of a marker of markerWidth between the two icons' rectangles.
    struct Track {
        int left = 0;
        int width = 0;
    };
    static Track ComputeTrack(const QRect& pcIcon, const QRect& phoneIcon, int markerWidth);

    // Moves and shows the marker (0..100); above 100 as OverRange says;
    // below 0 is taken as 0.
    void SetProgress(int percent);
    // Hides the marker (a new run).
    void Reset();

    bool IsMarkerShown() const;
    int MarkerLeft() const;
    Track GetTrack() const { return m_track; }

private:
    OverRange m_overRange;
    Track m_track;
    QLabel* m_pPc = nullptr;
    QLabel* m_pPhone = nullptr;
    QLabel* m_pLine = nullptr;
    QLabel* m_pMarker = nullptr;
};
