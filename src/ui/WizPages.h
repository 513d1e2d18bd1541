#pragma once

// The pages of the setup wizard (CLumatraInitDlg). Each reads and writes the
// setup values of the process's store (CDataBase: application data and link
// data) and talks to the control window through the CBasePage helpers.

#include "shell/ResultCodes.h"
#include "ui/BasePage.h"

#include <QString>

#include <cstdint>
#include <vector>

class CLumatraInitDlg;
class CMovingIcon;
class CWizPage020DiscoverDlg;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
namespace ui {
class CElidedLabel;
}
struct CWizardServices;

// What the wizard's pages share: the wizard's services and the way a page
// ends the wizard after an error.
class CWizPageBase : public CBasePage {
    Q_OBJECT
public:
    CWizPageBase(int dialogId, const QString& caption, CLumatraInitDlg* wizard);

protected:
    const CWizardServices& Services() const;
    // Shows the message (none for 0) and then cancels the wizard, which
    // resets the running sequence.
    void FailWith(int stringId);

private:
    CLumatraInitDlg* m_pWizard;
};

// Page 100: introduction; starts the share server.
class CWizPage010Start : public CWizPageBase {
    Q_OBJECT
public:
    explicit CWizPage010Start(CLumatraInitDlg* wizard);
    void OnSetActive() override;
    void OnWizardNext() override;
    // Where the application icon sits in the explanation text.
    QPoint IconPosition() const;

private:
    void OpenHelp();
    QLabel* m_pExplain = nullptr;
    QLabel* m_pIcon = nullptr;
};

// Page 101: the Bluetooth device list and the choice of the phone.
class CWizPage020Explain : public CWizPageBase {
    Q_OBJECT
public:
    struct Row {
        uint64_t address = 0;
        QString name;
        bool registered = false;
    };

    explicit CWizPage020Explain(CLumatraInitDlg* wizard);
    void OnSetActive() override;
    void OnWizardNext() override;
    void OnQueryCancel() override;

    // The rows in display order, and the sort (column 0 name, 1 address).
    const std::vector<Row>& Rows() const { return m_rows; }
    void SortBy(int column);
    void SelectRow(int index);
    bool IsSearching() const;
    // Second-column text of an address value: the six low-order bytes,
    // least significant first.
    static QString AddressText(uint64_t address);
    // Name order and address order of the list.
    static bool NameLess(const Row& a, const Row& b);
    static bool AddressLess(const Row& a, const Row& b);

protected:
    void OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG& msg) override;

private:
    void StartSearch();
    void EndSearchDisplay();
    void AddAddresses(const QStringList& addresses);
    void AddName(const QString& name, const QString& addressText);
    void Resort();
    void Redraw();
    void UpdateButtons();
    int SelectedIndex() const;

    std::vector<Row> m_rows;
    int m_nSortColumn = 0;
    bool m_bAscending = true;
    bool m_bAutoSearch = false;
    uint64_t m_selectedAddress = 0;
    bool m_bHasSelection = false;
    QTreeWidget* m_pList = nullptr;
    QPushButton* m_pRefresh = nullptr;
    CWizPage020DiscoverDlg* m_pSearching = nullptr;
};

// Page 102: the connection and the first part of the initial setting.
class CWizPage030Connect : public CWizPageBase {
    Q_OBJECT
public:
    explicit CWizPage030Connect(CLumatraInitDlg* wizard);
    void OnSetActive() override;
    void OnWizardNext() override;
    CMovingIcon* Icon() const { return m_pIcon; }

protected:
    void OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG& msg) override;

private:
    QLabel* m_pText = nullptr;
    CMovingIcon* m_pIcon = nullptr;
};

// Page 103: the profile name and the PC folder.
class CWizPage040SyncConf1 : public CWizPageBase {
    Q_OBJECT
public:
    // The longest profile name and folder path the page takes.
    static constexpr int kMaxProfileName = 20;
    static constexpr int kMaxFolder = 258;

    explicit CWizPage040SyncConf1(CLumatraInitDlg* wizard);
    void OnSetActive() override;
    void OnWizardNext() override;

    QLineEdit* NameEdit() const { return m_pName; }
    QLineEdit* FolderEdit() const { return m_pFolder; }
    // The default folder for a profile name.
    QString DefaultFolder(const QString& profileName) const;
    // Checks and prepares the folder: trailing separators removed, created
    // with its parents when missing; the folder must then be a directory of
    // the running user. Empty when it cannot be used.
    static QString PrepareFolder(const QString& folder);

protected:
    void OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG& msg) override;

private:
    void Browse();
    QLabel* m_pHeader = nullptr;
    QLineEdit* m_pName = nullptr;
    QLineEdit* m_pFolder = nullptr;
    bool m_bFolderTyped = false;
    bool m_bFilled = false;
};

class CPasswordFields;

// Pages 104 and 106: the user name, the password and the remember-password
// box under a header text.
class CWizPasswordPage : public CWizPageBase {
    Q_OBJECT
public:
    // The longest password the field takes.
    static constexpr int kMaxPassword = 127;

    CWizPasswordPage(int dialogId, int captionId, int headerId, CLumatraInitDlg* wizard);
    QLineEdit* PasswordEdit() const;
    QCheckBox* RememberBox() const;
    // Overwrites and empties the password field.
    void ClearPassword();

protected:
    CPasswordFields* m_pFields = nullptr;
};

// Page 104: the PC user's password.
class CWizPage041SyncConf2 : public CWizPasswordPage {
    Q_OBJECT
public:
    explicit CWizPage041SyncConf2(CLumatraInitDlg* wizard);
    void OnSetActive() override;
    void OnWizardNext() override;

protected:
    void OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG& msg) override;
};

// Page 105: the second part of the initial setting.
class CWizPage050Confirm : public CWizPageBase {
    Q_OBJECT
public:
    explicit CWizPage050Confirm(CLumatraInitDlg* wizard);
    void OnSetActive() override;
    void OnWizardNext() override;
    CMovingIcon* Icon() const { return m_pIcon; }

protected:
    void OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG& msg) override;

private:
    QLabel* m_pHost = nullptr;
    QLabel* m_pPhone = nullptr;
    CMovingIcon* m_pIcon = nullptr;
    bool m_bRetry = false;
};

// Page 106: the password again after the phone refused it.
class CWizPage051Retry : public CWizPasswordPage {
    Q_OBJECT
public:
    explicit CWizPage051Retry(CLumatraInitDlg* wizard);
    void OnSetActive() override;
    void OnWizardNext() override;

protected:
    void OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG& msg) override;
};

// Page 107: the summary; the profile is saved here.
class CWizPage060Finish : public CWizPageBase {
    Q_OBJECT
public:
    explicit CWizPage060Finish(CLumatraInitDlg* wizard);
    void OnSetActive() override;
    // True once the profile was saved.
    bool IsSaved() const { return m_bSaved; }

private:
    bool SaveProfile();
    QLabel* m_pProfile = nullptr;
    QLabel* m_pHost = nullptr;
    ui::CElidedLabel* m_pPcFolder = nullptr;
    QLabel* m_pPhone = nullptr;
    ui::CElidedLabel* m_pPhoneFolder = nullptr;
    bool m_bSaved = false;
};

