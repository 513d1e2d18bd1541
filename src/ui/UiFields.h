#pragma once

// Small field widgets the windows share: a one-line text elided in the
// middle (a folder path that must not widen its window), and a text field
// that shows a value the user cannot change and looks it.

#include <QLabel>

class QLineEdit;

namespace ui {

// One line of text that takes the width its layout gives it: a longer text
// is elided in the middle and the whole text is its tooltip and accessible
// description. It never asks for more width than a few characters, so its
// window does not grow with the text.
class CElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit CElidedLabel(QWidget* parent = nullptr);

    void SetFullText(const QString& text);
    QString FullText() const { return m_strFull; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Elide();

    QString m_strFull;
};

// A read-only field: no frame and the window's background, so it reads as
// a value shown, not an input; it still takes focus for reading and copying.
void ShowAsReadOnly(QLineEdit* field);

} // namespace ui
