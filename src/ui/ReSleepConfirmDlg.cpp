/*
 * Shows an always-on-top countdown before the automatic sleep and lets the user cancel the sleep
 * with its only button. A platform timer window ticks while the dialog is visible: showEvent
 * starts the timer, and hideEvent and the destructor stop it. Each tick reads the cancel flag, the
 * resume time and the resume state through Services to choose the text or to hide. Hiding stops
 * the ticks, so the dialog stays hidden until something outside shows it again.
 */
#include "ui/ReSleepConfirmDlg.h"

#include "store/DataBase.h"
#include "platform/Clock.h"
#include "resources/StringTable.h"
#include "shell/Trace.h"
#include "ui/Pictures.h"
#include "ui/UiFonts.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CReSleepConfirmDlg::CReSleepConfirmDlg(Services services, QWidget* parent)
    : QDialog(parent), m_services(std::move(services)), m_timerWindow([this](plat::MSG& msg) {
          // Only WM_TIMER with TIMER_TICK reaches OnTick; every message returns 0.
          if (msg.message == plat::WM_TIMER && msg.wParam == TIMER_TICK) {
              OnTick();
          }
          return plat::LRESULT{0};
      })
{
    setWindowTitle(res::LoadString(6200));
    setWindowIcon(ui::ApplicationIcon());
    setFont(ui::WindowFont(9));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    // Only its button turns the automatic sleep off; the window offers no
    // other way to take the countdown away.
    setWindowFlag(Qt::WindowCloseButtonHint, false);

    auto* icon = new QLabel(this);
    icon->setPixmap(ui::Picture(ui::IDI_APPLICATION_ICON, QSize(32, 32)));
    m_pText = new QLabel(this);
    m_pText->setObjectName(QStringLiteral("text10001"));
    m_pText->setTextFormat(Qt::PlainText);
    m_pText->setMinimumWidth(320);
    auto* cancel = new QPushButton(res::LoadString(10002), this);
    cancel->setObjectName(QStringLiteral("button10002"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &CReSleepConfirmDlg::PressCancel);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(m_pText, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
}

CReSleepConfirmDlg::~CReSleepConfirmDlg()
{
    // The timer is killed here without a check, because hideEvent kills it only when
    // m_bTimerRunning is set.
    plat::KillTimer(m_timerWindow.GetSafeHwnd(), TIMER_TICK);
}

QString CReSleepConfirmDlg::Text() const
{
    return m_pText->text();
}

void CReSleepConfirmDlg::SetText(const QString& text)
{
    m_pText->setText(text);
}

void CReSleepConfirmDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    LTRACE("CReSleepConfirmDlg::OnShowWindow SetTimer\n");
    // Each show restarts the timer, and no tick runs at show time; the first OnTick comes kTickMs
    // later.
    plat::SetTimer(m_timerWindow.GetSafeHwnd(), TIMER_TICK, kTickMs);
    m_bTimerRunning = true;
}

void CReSleepConfirmDlg::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    if (m_bTimerRunning) {
        LTRACE("CReSleepConfirmDlg::OnShowWindow KillTimer\n");
        plat::KillTimer(m_timerWindow.GetSafeHwnd(), TIMER_TICK);
        m_bTimerRunning = false;
    }
}

void CReSleepConfirmDlg::closeEvent(QCloseEvent* event)
{
    // The title bar's close (or the window manager's): the countdown stays
    // on screen, the sleep it announces is still coming.
    LTRACE("CReSleepConfirmDlg::OnClose ignored\n");
    event->ignore();
}

void CReSleepConfirmDlg::reject()
{
    // Escape and a close reach here; neither hides the countdown.
}

void CReSleepConfirmDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept(); // the countdown is closed only by its button or by itself
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CReSleepConfirmDlg::OnTick()
{
    // A nonzero cancel flag, which PressCancel sets, wins over every resume state.
    if (m_services.readReSleepCanceled() != 0) {
        LTRACE("CReSleepConfirmDlg::OnTimer SW_HIDE\n");
        hide();
        return;
    }
    // Milliseconds are truncated toward zero: a resume 12.5 s ago gives elapsed 12 and remaining
    // kReSleepSeconds - 12. A resume time more than a second in the future makes elapsed negative
    // and remaining larger than kReSleepSeconds, which falls outside the window.
    const int64_t elapsed = (plat::NowMs() - m_services.resumeTimeMs()) / 1000;
    const int64_t remaining = kReSleepSeconds - elapsed;
    const bool inWindow = remaining >= 0 && remaining <= kReSleepSeconds;
    switch (m_services.resumeState()) {
    case CONF_RESUME_NONE:
        LTRACE("CReSleepConfirmDlg::OnTimer CONF_RESUME_NONE - HIDE\n");
        SetText(QString());
        hide();
        return;
    case CONF_RESUME_WAITING:
        if (!inWindow) {
            LTRACE("CReSleepConfirmDlg::OnTimer CONF_RESUME_WAITING - HIDE\n");
            hide();
            return;
        }
        SetText(res::FormatString(2004, {QString::number(remaining)}));
        break;
    case CONF_RESUME_RDP_MESSAGE:
    case CONF_RESUME_RDP_PRELOGON:
        if (!inWindow) {
            LTRACE("CReSleepConfirmDlg::OnTimer CONF_RESUME_RDP_MESSAGE/CONF_RESUME_RDP_PRELOGON - HIDE\n");
            hide();
            return;
        }
        SetText(res::FormatString(2006, {QString::number(remaining)}));
        break;
    case CONF_RESUME_RDP_CONNECTING:
    case CONF_RESUME_RDP_STOPPED:
        // These states also clear the cancel flag, so a later countdown starts uncancelled.
        m_services.writeReSleepCanceled(0);
        SetText(QString());
        hide();
        return;
    default:
        // An unlisted state shows string 2005 with no count and keeps the dialog up.
        SetText(res::LoadString(2005));
        break;
    }
    m_pText->show();
}

void CReSleepConfirmDlg::PressCancel()
{
    LTRACE("CReSleepConfirmDlg::OnBnClickedCancel\n");
    // Hiding stops the timer through hideEvent; the flag written next makes any later tick hide
    // the dialog again at once.
    hide();
    m_services.writeReSleepCanceled(1);
    m_services.cancelCriticalSuspend();
}
