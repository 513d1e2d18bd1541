#pragma once

// The version dialog: the application's name and version. Made once by the
// control window's dialog runner and then only shown and hidden: OK, Cancel,
// closing and losing activation all hide it.

#include <QDialog>

class QLabel;

class CVersionDlg : public QDialog {
    Q_OBJECT
public:
    explicit CVersionDlg(QWidget* parent = nullptr);
    // Shows the window (again) in front.
    void ShowVersion();
    // The centred version line ("Lumatra" + space + the program's version).
    QString VersionText() const;

public Q_SLOTS:
    void done(int result) override;

protected:
    void changeEvent(QEvent* event) override;

private:
    QLabel* m_pVersion = nullptr;
};
