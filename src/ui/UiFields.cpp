/*
 * Implements the elided label and the read-only field look. The label keeps the full text apart
 * from what it shows, and it elides again on each new text and each resize.
 */
#include "ui/UiFields.h"

#include <QLineEdit>
#include <QResizeEvent>

namespace ui {

CElidedLabel::CElidedLabel(QWidget* parent) : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

void CElidedLabel::SetFullText(const QString& text)
{
    m_strFull = text;
    setToolTip(text);
    setAccessibleDescription(text);
    Elide();
}

QSize CElidedLabel::minimumSizeHint() const
{
    // Eight average character widths is the smallest width the label asks for.
    return {fontMetrics().averageCharWidth() * 8, QLabel::minimumSizeHint().height()};
}

QSize CElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_strFull), QLabel::sizeHint().height()};
}

void CElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Elide();
}

void CElidedLabel::Elide()
{
    // The label never elides to less than the minimum hint's width, so one squeezed below it still
    // elides to about eight characters' worth.
    setText(fontMetrics().elidedText(m_strFull, Qt::ElideMiddle, qMax(width(), minimumSizeHint().width())));
}

void ShowAsReadOnly(QLineEdit* field)
{
    field->setReadOnly(true);
    field->setFrame(false);
    QPalette palette = field->palette();
    // The base colour is replaced with the window colour, so the field blends into its window.
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    field->setPalette(palette);
}

} // namespace ui
