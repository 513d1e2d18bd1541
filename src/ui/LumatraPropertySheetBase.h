#pragma once

// The wizard window that the setup wizard, the copy window, the tethering
// window and the remote-viewer window are built on: a modal dialog with a
// stack of pages (CBasePage), a history of the pages visited, and the
// Back / Next / Finish / Cancel buttons in the modes a page asks for.
//
// Rules it keeps: only 0xA206 posted by a page changes the page on screen;
// Back returns only to pages kept in the history; the dialog id of the page
// on screen is stored for the control window (0 before the first page; the
// last page stays once the window has closed, so that the control window can
// tell where the user left the wizard); an identical button mode is not
// applied again.

#include "platform/Message.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

class CBasePage;
class QLabel;
class QPushButton;
class QStackedWidget;

class CLumatraPropertySheetBase : public QDialog, public plat::CWindow {
    Q_OBJECT
public:
    // At most this many pages.
    static constexpr int kMaxPages = 8;

    // caption: the window's title; controlWindow: where the pages post their
    // requests and registrations (0: nowhere, for screenshots). Stores 0 as
    // the page on screen.
    CLumatraPropertySheetBase(const QString& caption, plat::HWND controlWindow, QWidget* parent = nullptr);
    ~CLumatraPropertySheetBase() override;

    // Adds a page at the end of the display order; false when the table is
    // full. The sheet owns the page.
    bool AddPage(CBasePage* page);
    // Greys the window's Close: closing the window then does nothing (the
    // pages' own buttons end it).
    void SetCloseDisabled(bool disabled) { m_bCloseDisabled = disabled; }

    // Puts the first page on screen with a fresh history. RunModal does this
    // and then runs the dialog modally, returning QDialog::Accepted after
    // Finish and Rejected otherwise.
    void Begin();
    int RunModal();

    // Applies a button mode (WIZBUTTONS_*); the same mode again is ignored.
    void SetButtons(int mode);
    int GetButtonMode() const { return m_nButtonMode; }
    // Moves as a page's 0xA206 asks: PAGE_NAVIGATE_NEXT to its navigation
    // target, PAGE_NAVIGATE_BACK to the previous history entry. A cancelled
    // page moves nothing.
    void Navigate(CBasePage* page, int direction, int target, bool keepHistory);
    // Presses a button later, through the sheet's message queue
    // (WIZBUTTON_BACK, _NEXT, _CANCEL); the button's handler runs even when
    // the button is disabled, as a program's press does.
    // Returns the press's number: posted presses are numbered from 1 and
    // handled in that order.
    int PostPressButton(int button);
    // The number of the last posted press the sheet has handled (0: none).
    int PostedPressesHandled() const { return m_nPostedPressesHandled; }

    plat::HWND ControlWindow() const { return m_hControlWindow; }
    CBasePage* CurrentPage() const;
    CBasePage* PageById(int dialogId) const;
    // Dialog ids of the history, oldest first.
    std::vector<int> HistoryIds() const;

    // The buttons, for tests and screenshots.
    QPushButton* BackButton() const { return m_pBack; }
    QPushButton* NextButton() const { return m_pNext; }
    QPushButton* FinishButton() const { return m_pFinish; }
    QPushButton* CancelButton() const { return m_pCancel; }

    // Where the dialog id of the page on screen goes (default: the
    // application data of the process's store, when there is one).
    void SetPageIdSink(std::function<void(int dialogId)> sink) { m_pageIdSink = std::move(sink); }

public Q_SLOTS:
    void reject() override;

Q_SIGNALS:
    // A page was put on screen (again, when it is the one already there):
    // once per showing, after the page has been activated.
    void PageShown(int dialogId);

protected:
    // Wipes the PC user's password from the link data of the process's
    // store: the windows that ask for it do so when they end.
    static void ClearLinkPassword();

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    plat::LRESULT WindowProc(plat::MSG& msg) override;

private:
    void SwitchTo(int index);
    void StorePageId(int dialogId);
    void Press(int button);
    void OnBack();
    void OnNext();
    void OnFinish();
    bool CanClose() const;

    plat::HWND m_hControlWindow;
    std::vector<CBasePage*> m_pages;
    std::vector<int> m_history;
    int m_nButtonMode = -1;
    int m_nPostedPresses = 0;
    int m_nPostedPressesHandled = 0;
    bool m_bCloseDisabled = false;
    std::function<void(int)> m_pageIdSink;

    QLabel* m_pTitle = nullptr;
    QStackedWidget* m_pStack = nullptr;
    QPushButton* m_pBack = nullptr;
    QPushButton* m_pNext = nullptr;
    QPushButton* m_pFinish = nullptr;
    QPushButton* m_pCancel = nullptr;
};
