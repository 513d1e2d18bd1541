#pragma once

// The countdown shown after the phone woke the PC: how many seconds remain
// before the PC goes back to sleep (or that it waits for the phone's work or
// for a remote-desktop client), and a button that turns the automatic sleep
// off. Modeless, made hidden; shown by the power controller.
//
// Rules kept: while shown it refreshes its text once a second on the process
// clock; it hides itself when the automatic sleep was cancelled or the wait
// is over. The button stores the cancellation and cancels the critical
// suspend; Enter, Escape and the title bar's close do nothing (the PC never
// sleeps with the countdown taken off the screen).

#include "platform/Message.h"

#include <QDialog>

#include <cstdint>
#include <functional>

class QLabel;

class CReSleepConfirmDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr plat::TimerIdT TIMER_TICK = 4100;
    static constexpr int kTickMs = 1000;
    static constexpr int64_t kReSleepSeconds = 180;

    // What the dialog reads and changes.
    struct Services {
        std::function<uint32_t()> readReSleepCanceled;
        std::function<void(uint32_t)> writeReSleepCanceled;
        std::function<uint8_t()> resumeState;  // CONF_RESUME_*
        std::function<int64_t()> resumeTimeMs; // on the process clock
        std::function<void()> cancelCriticalSuspend;
    };

    explicit CReSleepConfirmDlg(Services services, QWidget* parent = nullptr);
    ~CReSleepConfirmDlg() override;

    // The text shown now.
    QString Text() const;
    // As a press of the "自動スリープ 無効" button.
    void PressCancel();

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnTick();
    void SetText(const QString& text);

    Services m_services;
    QLabel* m_pText = nullptr;
    plat::CFunctionWindow m_timerWindow;
    bool m_bTimerRunning = false;
};
