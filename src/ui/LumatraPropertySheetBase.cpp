/*
 * Implements the wizard window: a title, a page stack and four buttons, with pages added in
 * display order and shown from index 0 by Begin. Pages drive the sheet from then on. SetButtons
 * chooses which buttons show, and Navigate moves through m_history, which holds indices into
 * m_pages rather than dialog ids. Presses, direct or posted to the sheet's window and replayed by
 * WindowProc, call the current page's handlers. Every page switch hands the page's dialog id to
 * m_pageIdSink.
 */
#include "ui/LumatraPropertySheetBase.h"

#include "resources/StringTable.h"
#include "shell/Trace.h"
#include "store/DataBase.h"
#include "ui/BasePage.h"
#include "ui/Pictures.h"
#include "ui/UiFonts.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// The sheet's own message: press a button (wParam: WIZBUTTON_*).
constexpr plat::UINT PSM_PRESSBUTTON = plat::WM_USER + 0x71;
} // namespace

CLumatraPropertySheetBase::CLumatraPropertySheetBase(const QString& caption, plat::HWND controlWindow,
                                                     QWidget* parent)
    : QDialog(parent), m_hControlWindow(controlWindow)
{
    setWindowTitle(caption);
    setWindowIcon(ui::ApplicationIcon());
    setFont(ui::WindowFont(9));
    // The default sink writes only when CDataBase::Instance() exists, so a sheet made without a
    // store drops the id; SetPageIdSink replaces it.
    m_pageIdSink = [](int dialogId) {
        if (CDataBase* store = CDataBase::Instance()) {
            store->GetAppData().m_dwDialogId.Set(static_cast<uint32_t>(dialogId));
        }
    };

    m_pTitle = new QLabel(this);
    m_pTitle->setFont(ui::WindowFont(12));
    m_pStack = new QStackedWidget(this);
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    m_pBack = new QPushButton(QStringLiteral("< ") + res::LoadString(540), this);
    m_pNext = new QPushButton(res::LoadString(541) + QStringLiteral(" >"), this);
    m_pFinish = new QPushButton(res::LoadString(542), this);
    m_pCancel = new QPushButton(res::LoadString(543), this);
    for (QPushButton* button : {m_pBack, m_pNext, m_pFinish, m_pCancel}) {
        button->setAutoDefault(false);
    }
    connect(m_pBack, &QPushButton::clicked, this, [this] { OnBack(); });
    connect(m_pNext, &QPushButton::clicked, this, [this] { OnNext(); });
    connect(m_pFinish, &QPushButton::clicked, this, [this] { OnFinish(); });
    // Cancel goes through reject() so the current page hears OnQueryCancel, the same path that
    // Escape and a posted WIZBUTTON_CANCEL take.
    connect(m_pCancel, &QPushButton::clicked, this, [this] { reject(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_pBack);
    buttons->addWidget(m_pNext);
    buttons->addWidget(m_pFinish);
    buttons->addWidget(m_pCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pTitle);
    layout->addWidget(m_pStack, 1);
    layout->addWidget(rule);
    layout->addLayout(buttons);

    Create();
    // This runs after the sink is set, so 0 is recorded until the first page is switched to.
    StorePageId(0);
}

// The page id stays once the window has closed: the control window reads
// after the wizard's run where the user left it.
CLumatraPropertySheetBase::~CLumatraPropertySheetBase()
{
    Destroy();
}

bool CLumatraPropertySheetBase::AddPage(CBasePage* page)
{
    // Both a null page and a ninth page return false without touching the stack or the page.
    if (page == nullptr || static_cast<int>(m_pages.size()) >= kMaxPages) {
        return false;
    }
    m_pages.push_back(page);
    m_pStack->addWidget(page);
    page->AttachSheet(this);
    return true;
}

void CLumatraPropertySheetBase::Begin()
{
    m_history.clear();
    // Resetting to -1 makes the run's first SetButtons apply even when it repeats the last run's
    // mode, since SetButtons skips an unchanged mode.
    m_nButtonMode = -1;
    for (CBasePage* page : m_pages) {
        page->ResetForRun();
    }
    if (!m_pages.empty()) {
        m_history.push_back(0);
        SwitchTo(0);
    }
}

int CLumatraPropertySheetBase::RunModal()
{
    Begin();
    return exec();
}

void CLumatraPropertySheetBase::SetButtons(int mode)
{
    if (mode == m_nButtonMode) {
        return;
    }
    m_nButtonMode = mode;
    LTRACE("CLumatraPropertySheetBase::SetButtons( %d )\n", mode);
    // Example: WIZBUTTONS_NEXT | WIZBUTTONS_CLOSE gives base WIZBUTTONS_NEXT, so Next is shown and
    // enabled and Cancel takes string 523; hidden and finish compare the whole mode instead.
    const int base = mode & ~WIZBUTTONS_CLOSE; // 128 only relabels Cancel
    const bool hidden = mode == WIZBUTTONS_HIDDEN;
    const bool finish = mode == WIZBUTTONS_FINISH;
    const bool nextShown = base == WIZBUTTONS_NEXT || base == WIZBUTTONS_NEXT_DISABLED ||
                           base == WIZBUTTONS_NEXT_ELEVATE || base == WIZBUTTONS_BACK_NEXT;
    const bool nextEnabled = nextShown && base != WIZBUTTONS_NEXT_DISABLED;

    // Back is shown in every mode but hidden and cancel-only, yet enabled only for
    // WIZBUTTONS_BACK_NEXT, so other modes show it greyed.
    m_pBack->setVisible(!hidden && mode != WIZBUTTONS_CANCEL_ONLY);
    m_pBack->setEnabled(base == WIZBUTTONS_BACK_NEXT);
    m_pNext->setVisible(nextShown);
    m_pNext->setEnabled(nextEnabled);
    m_pNext->setIcon(base == WIZBUTTONS_NEXT_ELEVATE ? QIcon(ui::Picture(ui::IDI_ELEVATION_SHIELD, QSize(16, 16)))
                                                     : QIcon());
    m_pFinish->setVisible(finish);
    m_pFinish->setEnabled(finish);
    m_pCancel->setVisible(!hidden && !finish);
    m_pCancel->setEnabled(!hidden && !finish);
    m_pCancel->setText(res::LoadString((mode & WIZBUTTONS_CLOSE) != 0 && !hidden ? 523 : 543));
    // Without buttons the window offers no Close either.
    const bool closable = !hidden && !m_bCloseDisabled;
    // Qt hides a visible window when its flags change, so the window is shown again only if it was
    // on screen before.
    if (closable != windowFlags().testFlag(Qt::WindowCloseButtonHint)) {
        const bool shown = isVisible();
        setWindowFlag(Qt::WindowCloseButtonHint, closable);
        if (shown) {
            show();
        }
    }
}

void CLumatraPropertySheetBase::Navigate(CBasePage* page, int direction, int target, bool keepHistory)
{
    if (page == nullptr || page->IsCancelled()) {
        return;
    }
    if (direction == PAGE_NAVIGATE_NEXT) {
        // The loop has no break, so the last page with a matching dialog id is taken; an unknown
        // target leaves index -1 and nothing moves.
        int index = -1;
        for (size_t i = 0; i < m_pages.size(); ++i) {
            if (m_pages[i]->DialogId() == target) {
                index = static_cast<int>(i);
            }
        }
        // Navigating to the page already on screen does nothing: no history entry, no OnSetActive
        // and no PageShown.
        if (index < 0 || (!m_history.empty() && m_history.back() == index)) {
            return;
        }
        if (!keepHistory) {
            // Without keepHistory the target becomes the only entry, so Back from it cannot
            // return: history [0, 2] and a jump to index 5 leave [5].
            m_history.clear();
        }
        m_history.push_back(index);
        SwitchTo(index);
    } else if (direction == PAGE_NAVIGATE_BACK && m_history.size() >= 2) {
        m_history.pop_back();
        SwitchTo(m_history.back());
    }
}

int CLumatraPropertySheetBase::PostPressButton(int button)
{
    plat::PostMessage(GetSafeHwnd(), PSM_PRESSBUTTON, static_cast<plat::WPARAM>(button));
    // WindowProc counts each handled press the same way, so a caller can wait until
    // PostedPressesHandled() reaches the number returned here.
    return ++m_nPostedPresses;
}

CBasePage* CLumatraPropertySheetBase::CurrentPage() const
{
    return m_history.empty() ? nullptr : m_pages[static_cast<size_t>(m_history.back())];
}

CBasePage* CLumatraPropertySheetBase::PageById(int dialogId) const
{
    for (CBasePage* page : m_pages) {
        if (page->DialogId() == dialogId) {
            return page;
        }
    }
    return nullptr;
}

std::vector<int> CLumatraPropertySheetBase::HistoryIds() const
{
    std::vector<int> ids;
    for (int index : m_history) {
        ids.push_back(m_pages[static_cast<size_t>(index)]->DialogId());
    }
    return ids;
}

void CLumatraPropertySheetBase::reject()
{
    CBasePage* page = CurrentPage();
    if (page != nullptr && !page->IsCancelled()) {
        // The page is told before the dialog closes, and the close goes ahead whatever the page
        // does; a page that is already cancelled is not told again.
        page->OnQueryCancel();
    }
    QDialog::reject();
}

void CLumatraPropertySheetBase::keyPressEvent(QKeyEvent* event)
{
    // Escape cancels only while the window offers Cancel.
    if (event->key() == Qt::Key_Escape && !(m_pCancel->isVisibleTo(this) && m_pCancel->isEnabled())) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CLumatraPropertySheetBase::closeEvent(QCloseEvent* event)
{
    // Close is refused while SetCloseDisabled(true) holds or the buttons are hidden, the same
    // cases in which SetButtons removes the close button.
    if (!CanClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

plat::LRESULT CLumatraPropertySheetBase::WindowProc(plat::MSG& msg)
{
    if (msg.message == PSM_PRESSBUTTON) {
        // Press calls the handlers, not the widgets, so a posted press works on a disabled or
        // hidden button; an unknown button value still counts as handled.
        Press(static_cast<int>(msg.wParam));
        ++m_nPostedPressesHandled;
    }
    return 0;
}

void CLumatraPropertySheetBase::SwitchTo(int index)
{
    CBasePage* page = m_pages[static_cast<size_t>(index)];
    m_pStack->setCurrentWidget(page);
    m_pTitle->setText(page->Caption());
    // The id is stored before OnSetActive runs, and PageShown is emitted last, after the page has
    // set itself up.
    StorePageId(page->DialogId());
    LTRACE("CLumatraPropertySheetBase::SwitchTo( %d )\n", page->DialogId());
    page->OnSetActive();
    Q_EMIT PageShown(page->DialogId());
}

void CLumatraPropertySheetBase::ClearLinkPassword()
{
    if (CDataBase* store = CDataBase::Instance()) {
        store->GetLinkData().m_strPassword.Set(QString());
    }
}

void CLumatraPropertySheetBase::StorePageId(int dialogId)
{
    if (m_pageIdSink) {
        m_pageIdSink(dialogId);
    }
}

void CLumatraPropertySheetBase::Press(int button)
{
    switch (button) {
    case WIZBUTTON_BACK:
        OnBack();
        return;
    case WIZBUTTON_NEXT:
        OnNext();
        return;
    case WIZBUTTON_CANCEL:
        reject();
        return;
    default:
        return;
    }
}

void CLumatraPropertySheetBase::OnBack()
{
    if (CBasePage* page = CurrentPage()) {
        page->OnWizardBack();
    }
}

void CLumatraPropertySheetBase::OnNext()
{
    if (CBasePage* page = CurrentPage()) {
        page->OnWizardNext();
    }
}

void CLumatraPropertySheetBase::OnFinish()
{
    CBasePage* page = CurrentPage();
    // With no current page Finish accepts at once; otherwise a false return from OnWizardFinish
    // keeps the wizard open.
    if (page == nullptr || page->OnWizardFinish()) {
        accept();
    }
}

bool CLumatraPropertySheetBase::CanClose() const
{
    return !m_bCloseDisabled && m_nButtonMode != WIZBUTTONS_HIDDEN;
}
