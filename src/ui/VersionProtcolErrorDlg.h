#pragma once

// The protocol-version error dialog: the PC and the phone run versions of
// the application that cannot talk; a link leads to the support page.
// Modal, made on the spot; OK closes it.

#include <QDialog>
#include <QString>

#include <functional>

class CVersionProtcolErrorDlg : public QDialog {
    Q_OBJECT
public:
    explicit CVersionProtcolErrorDlg(QWidget* parent = nullptr);

    // The support page the link opens.
    static QString SupportAddress();
    // Replaces the browser (tests); receives the address; false on failure.
    void SetOpener(std::function<bool(const QString& address)> opener) { m_opener = std::move(opener); }
    // Acts as a click on the link.
    void OpenSupportPage();

private:
    std::function<bool(const QString&)> m_opener;
};
