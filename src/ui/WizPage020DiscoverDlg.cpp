/*
 * Lays a fixed 160 by 48 framed label over the list it is given, and recentres it on every resize
 * of that list, caught through an event filter installed on the list.
 */
#include "ui/WizPage020DiscoverDlg.h"

#include "resources/StringTable.h"
#include "ui/UiFonts.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

CWizPage020DiscoverDlg::CWizPage020DiscoverDlg(QWidget* list) : QFrame(list)
{
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    setFont(ui::WindowFont(10));
    m_pText = new QLabel(res::LoadString(6125), this);
    m_pText->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pText);
    setFixedSize(160, 48);
    list->installEventFilter(this);
    Centre();
    show();
    raise();
}

QString CWizPage020DiscoverDlg::Text() const
{
    return m_pText->text();
}

bool CWizPage020DiscoverDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize) {
        Centre();
    }
    return QFrame::eventFilter(watched, event);
}

void CWizPage020DiscoverDlg::Centre()
{
    const QWidget* list = parentWidget();
    // Integer halves of the spare space: a 420 by 160 list puts the frame at (130, 56); a list
    // narrower than 160 gives a negative x.
    move((list->width() - width()) / 2, (list->height() - height()) / 2);
}
