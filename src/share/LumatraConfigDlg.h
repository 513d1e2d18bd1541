#pragma once

// The name-conflict dialog run before a copy started on the PC: the user
// chooses what the phone does with a file that already exists where it
// copies to. Each choice stores the policy in the link data and ends the
// dialog with OK; Cancel ends it without a policy, and no copy starts.
// Enter chooses nothing.

#include <QDialog>

class QCommandLinkButton;

class CLumatraConfigDlg : public QDialog {
    Q_OBJECT
public:
    // Control ids of the three choices; each is its policy's number plus 13000.
    enum Id : int {
        IDC_REPLACE = 13000, // 0: copy and replace the existing file (the default)
        IDC_KEEP = 13001,    // 1: do not copy
        IDC_BOTH = 13002,    // 2: copy, the copied file gets "(2)" in its name
        IDC_CANCEL = 2,
    };

    explicit CLumatraConfigDlg(QWidget* parent = nullptr);

    // The choice button of a control id (tests, screenshots, the scripted user).
    QCommandLinkButton* Choice(int id) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Choose(int policy);
};
