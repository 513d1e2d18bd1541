#pragma once

// The search indicator of the wizard's device page: a small child window
// with the centred text "検索中..." laid over the device list while a search
// runs. It follows the list's size.

#include <QFrame>

class QLabel;

class CWizPage020DiscoverDlg : public QFrame {
    Q_OBJECT
public:
    // Shows itself centred over list (its parent).
    explicit CWizPage020DiscoverDlg(QWidget* list);
    QString Text() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Centre();
    QLabel* m_pText = nullptr;
};
