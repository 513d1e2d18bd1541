// The setup wizard offscreen against a scripted control window: the whole
// pairing, the password retry, cancel on every page, busy, the device list,
// the checks of the profile page, the result messages, a failed save, a
// screenshot of every page and of the small dialogs, and the pairing of the
// automation interface answering the wizard with its caller's inputs.
#include "UiScreenshot.h"

#include "automation/LumatraBusService.h"
#include "automation/WizardAutopilot.h"
#include "platform/Accounts.h"
#include "platform/MessageBox.h"
#include "platform/PrivateProfile.h"
#include "platform/Registry.h"
#include "platform/sim/SimRegistry.h"
#include "resources/StringTable.h"
#include "resources/Version.h"
#include "shell/AppMessages.h"
#include "shell/CtrlWndServices.h"
#include "store/DataBase.h"
#include "store/DataValue.h"
#include "store/WakeOnBluetooth.h"
#include "ui/LumatraInitDlg.h"
#include "ui/MovingIcon.h"
#include "ui/UiDialogs.h"
#include "ui/VersionDlg.h"
#include "ui/VersionProtcolErrorDlg.h"
#include "ui/WizPage020DiscoverDlg.h"
#include "ui/WizPages.h"
#include "ui/WizardMessages.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

namespace {

constexpr uint64_t kPhoneA = 0x0000665544332211ull; // 11:22:33:44:55:66
// Its least significant byte is 0x22, against 0x11 for kPhoneA, which decides their order when
// sorting by address.
constexpr uint64_t kPhoneB = 0x0000776655443322ull;

void Pump()
{
    while (plat::PumpMessages() > 0) {
    }
}

// Plays the control window and the engine behind it, as a script.
struct ScriptedControl {
    // Mask returned to the busy query. Zero means nothing is running.
    uint32_t busy = 0;
    // The lParam of every wizard request in arrival order, including requests that get no answer
    // (the default case).
    std::vector<plat::LPARAM> requests;
    // Set by WM_APP_CTRLWND_SETRESULTWND. Notify posts every answer here, so the wizard must
    // register before its first request.
    plat::HWND resultWindow = 0;
    // What a search finds: address value, name.
    std::vector<std::pair<uint64_t, QString>> devices{{kPhoneA, QStringLiteral("PhoneA")},
                                                      {kPhoneB, QStringLiteral("PhoneB")}};
    // Answer to request 3 (the share and credentials): 0 goes on to 100,
    // 1 asks for the password again, anything else is the error.
    std::vector<plat::LPARAM> confirmResults{0};
    // Nonzero makes request 2 fail after its 50 step.
    ResultCode connectResult = 0;
    // Counts only the searches made while the device list is empty.
    int emptySearches = 0;
    // True while a search request has been taken but left unanswered; the test answers it later by
    // calling AnswerSearch.
    bool searchPending = false;

    // A fresh script (the window stays).
    void Reset()
    {
        busy = 0;
        requests.clear();
        resultWindow = 0;
        devices = {{kPhoneA, QStringLiteral("PhoneA")}, {kPhoneB, QStringLiteral("PhoneB")}};
        confirmResults = {0};
        connectResult = 0;
        emptySearches = 0;
        searchPending = false;
    }

    // The progress goes in wParam and the result in lParam; an optional payload is moved along
    // with them.
    void Notify(plat::WPARAM progress, plat::LPARAM result, plat::PayloadPtr payload = nullptr)
    {
        plat::PostMessage(resultWindow, WM_APP_CTRLWND_RESULT, progress, result, std::move(payload));
    }

    // Sends START, then one LIST of every address, then one DEVICE per phone (name, address), then
    // END. An address is written as hex digits only, for example kPhoneA becomes "665544332211".
    void AnswerSearch()
    {
        searchPending = false;
        Notify(CTRLWND_NOTIFY_SEARCH_START, 0);
        QStringList addresses;
        for (const auto& [address, name] : devices) {
            addresses << QString::number(address, 16).toUpper();
        }
        Notify(CTRLWND_NOTIFY_SEARCH_LIST, 0, plat::MakePayload(addresses));
        for (const auto& [address, name] : devices) {
            Notify(CTRLWND_NOTIFY_SEARCH_DEVICE, 0,
                   plat::MakePayload(QStringList{name, QString::number(address, 16).toUpper()}));
        }
        Notify(CTRLWND_NOTIFY_SEARCH_END, 0);
    }

    // Answers the wizard's requests with posted progress steps. A result of 0 with progress 0
    // never occurs; a nonzero result with progress 0 reports an error.
    void OnRequest(plat::LPARAM request)
    {
        requests.push_back(request);
        switch (request) {
        case 1:
            // A radio with nobody in range answers a few searches, then one
            // stays running until the test answers it.
            if (devices.empty() && ++emptySearches > 3) {
                searchPending = true;
                return;
            }
            AnswerSearch();
            return;
        case 2:
            // The connection step: progress 50, then either the scripted error or 100.
            Notify(50, 0);
            if (connectResult != 0) {
                Notify(0, connectResult);
                return;
            }
            Notify(100, 0);
            return;
        case 3:
        case 4: {
            // Each confirmation consumes one scripted answer, so {OK_NEXT, 0} asks for the
            // password once and then succeeds. Once the list is empty, every further confirmation
            // succeeds.
            const plat::LPARAM result = confirmResults.empty() ? 0 : confirmResults.front();
            if (!confirmResults.empty()) {
                confirmResults.erase(confirmResults.begin());
            }
            Notify(20, 0);
            Notify(40, 0);
            if (result != 0) {
                Notify(0, result);
                return;
            }
            // On success the phone's folder and protocol 2 are written into the store, as the
            // engine would, before the last two steps.
            CDataBase::Instance()->GetLinkData().m_strSpFolderPath.Set(QStringLiteral("/sdcard/Lumatra"));
            CDataBase::Instance()->GetLinkData().m_dwProtocolVersion.Set(2);
            Notify(80, 0);
            Notify(100, 0);
            return;
        }
        default:
            return;
        }
    }

    // Handles only the three messages the wizard sends. Any other message returns 0 and is not
    // recorded.
    plat::CFunctionWindow window{[this](plat::MSG& msg) -> plat::LRESULT {
        switch (msg.message) {
        case WM_APP_CTRLWND_SETRESULTWND:
            resultWindow = static_cast<plat::HWND>(msg.lParam);
            return 0;
        case WM_APP_CTRLWND_WIZARD:
            OnRequest(msg.lParam);
            return 0;
        case WM_APP_CTRLWND_GETBUSY:
            return busy;
        default:
            return 0;
        }
    }};
};

class SetupWizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // The root is set before the store is built, so the settings and profiles live in the
        // temporary directory.
        qputenv("LUMATRA_ROOT", QFile::encodeName(m_root.path()));
        plat::sim::SimRegistry()->Clear();
        plat::SetRegistry(nullptr);
        // The current user has uid 1001 and an active session. The saved profile's SID is expected
        // to end in this uid.
        m_accounts = std::make_shared<plat::CSimAccounts>();
        m_accounts->SetCurrentUser(QStringLiteral("taro"), 1001);
        m_accounts->SetActiveSessions({QStringLiteral("taro")});
        plat::SetAccounts(m_accounts);
        PrepareSettingsFile(false);
        plat::SetMessageBoxBackend(&m_boxes);
        // A fresh store for each test, which must initialize before the wizard uses it.
        m_store = std::make_unique<CDataBase>();
        m_store->SetPcModel(CONF_PCMODEL_OTHER);
        ASSERT_TRUE(m_store->Initialize());
        // Wake-on-Bluetooth registrations are recorded so the pairing test can check the phone was
        // registered.
        m_store->SetWakeOnBluetooth(&m_wake);
        m_store->GetAppData().m_strPcRadioName.Set(QStringLiteral("LumatraPC"));
        CDataBase::SetInstance(m_store.get());
    }

    void TearDown() override
    {
        // The wizard goes first, while the store and backends it uses still exist. The save fault
        // is cleared so a test that injects one leaves no trace.
        m_wizard.reset();
        CDataBase::SetInstance(nullptr);
        m_store.reset();
        plat::CPrivateProfile::SetSaveFault(nullptr);
        plat::SetMessageBoxBackend(nullptr);
        plat::SetAccounts(nullptr);
        qunsetenv("LUMATRA_ROOT");
    }

    // Each hook reads the test's members at call time, so changing m_serverResult or m_wireless
    // between steps takes effect on the next page. The documents folder lies under the temporary
    // root, and protocol-error dialogs are only counted.
    CWizardServices Services()
    {
        CWizardServices services;
        services.isElevationReady = [] { return true; };
        services.startShareServer = [this](plat::HWND) { return m_serverResult; };
        services.wirelessStateCheck = [this] { return m_wireless; };
        services.documentsDir = [this] { return m_root.filePath(QStringLiteral("Documents")); };
        services.pickFolder = [](const QString&) { return QString(); };
        services.showProtocolError = [this] { ++m_protocolDialogs; };
        return services;
    }

    CLumatraInitDlg& Start()
    {
        // A new wizard is built before the assignment destroys any previous one. Begin runs before
        // show, and the pump lets the first page's posted work finish.
        m_wizard = std::make_unique<CLumatraInitDlg>(m_control.window.GetSafeHwnd(), Services());
        m_wizard->Begin();
        m_wizard->show();
        Pump();
        return *m_wizard;
    }

    // -1 when there is no current page.
    int PageId() const { return m_wizard->CurrentPage() ? m_wizard->CurrentPage()->DialogId() : -1; }
    template <class T>
    T* Page(int id) const { return dynamic_cast<T*>(m_wizard->PageById(id)); }
    void Next()
    {
        // The press is posted, so the pump is needed before the page change and the scripted
        // answers take effect.
        m_wizard->PostPressButton(WIZBUTTON_NEXT);
        Pump();
    }
    // The string numbers of the message boxes shown so far (5003 by its
    // fixed beginning, as it carries the profile name).
    std::vector<int> ShownTexts() const
    {
        // Every string id from 2000 to 5999 is tried for each box, skipping empty strings. A text
        // shared by two ids would add both.
        std::vector<int> ids;
        for (const auto& box : m_boxes.Shown()) {
            for (int id = 2000; id < 6000; ++id) {
                const QString text = res::LoadString(id);
                if (!text.isEmpty() && (box.text == text || (id == 5003 && box.text.startsWith(text.left(8))))) {
                    ids.push_back(id);
                }
            }
        }
        return ids;
    }

    // Drives the wizard up to the page given (100..107) along the happy path.
    void DriveTo(int target)
    {
        // The pages in the list are the ones that wait for the user; 102 and 105 move on by
        // themselves. For example, DriveTo(104) presses Next on 100, 101 and 103, then returns on
        // 104 before typing the password.
        Start();
        const int steps[] = {100, 101, 103, 104, 105, 107};
        for (int step : steps) {
            // Stops at the first page at or past the target, so DriveTo(105) ends on 106 when the
            // phone asks for the password again.
            if (PageId() == target || PageId() > target) {
                return;
            }
            if (step == 101) {
                Page<CWizPage020Explain>(101)->SelectRow(0);
            } else if (step == 104) {
                Page<CWizPage041SyncConf2>(104)->PasswordEdit()->setText(QStringLiteral("pass-1"));
            }
            // Next is pressed only when the wizard really is on this step's page. A wizard already
            // past the step, or closed, is left alone.
            if (PageId() == step) {
                Next();
            }
        }
    }

    QTemporaryDir m_root;
    std::shared_ptr<plat::CSimAccounts> m_accounts;
    plat::CRecordingMessageBox m_boxes;
    CRecordingWakeOnBluetooth m_wake;
    std::unique_ptr<CDataBase> m_store;
    ScriptedControl m_control;
    // Result of starting the share server on the start page; 0 lets the wizard go on.
    ResultCode m_serverResult = 0;
    // Result of the wireless check on the password page; 0 passes.
    ResultCode m_wireless = 0;
    // Counts calls of the showProtocolError hook.
    int m_protocolDialogs = 0;
    std::unique_ptr<CLumatraInitDlg> m_wizard;
};

} // namespace

TEST_F(SetupWizard, PairsAPhoneAndSavesItsProfile)
{
    Start();
    EXPECT_EQ(PageId(), 100);
    // Start already generated the new profile's UUID (36 characters) and derived the share folder
    // name from it.
    const QString uuid = m_store->GetAppData().m_strNewProfileUUID.Get();
    ASSERT_EQ(uuid.size(), 36);
    EXPECT_EQ(m_store->GetLinkData().m_strFolderName.Get(), QStringLiteral("LUMATRA_") + uuid);
    Next();

    ASSERT_EQ(PageId(), 101);
    auto* devices = Page<CWizPage020Explain>(101);
    ASSERT_EQ(devices->Rows().size(), 2u);
    EXPECT_FALSE(devices->IsSearching());
    // Next stays disabled until a row is chosen.
    EXPECT_EQ(m_wizard->GetButtonMode(), WIZBUTTONS_NEXT_DISABLED) << "nothing chosen yet";
    devices->SelectRow(0);
    EXPECT_EQ(m_wizard->GetButtonMode(), WIZBUTTONS_NEXT);
    Next();

    // The connection page moves on by itself once the phone authenticated.
    ASSERT_EQ(PageId(), 103);
    // Choosing the row and pressing Next records the phone's address in the store.
    EXPECT_EQ(m_store->GetAppData().m_qwPhoneAddress.Get(), kPhoneA);
    auto* profile = Page<CWizPage040SyncConf1>(103);
    EXPECT_EQ(profile->NameEdit()->text(), QStringLiteral("PhoneA"));
    // The default folder is Documents/Lumatra/<profile name>.
    const QString folder = m_root.filePath(QStringLiteral("Documents/Lumatra/PhoneA"));
    EXPECT_EQ(profile->FolderEdit()->text(), folder);
    Next();

    ASSERT_EQ(PageId(), 104);
    // Leaving the profile page created the folder.
    EXPECT_TRUE(QFileInfo(folder).isDir()) << "the folder is made with its parents";
    auto* password = Page<CWizPage041SyncConf2>(104);
    password->PasswordEdit()->setText(QStringLiteral("pass-1"));
    Next();

    ASSERT_EQ(PageId(), 107);
    // Search, connect and confirm, with no extra requests.
    EXPECT_EQ(m_control.requests, (std::vector<plat::LPARAM>{1, 2, 3}));
    EXPECT_EQ(m_wizard->GetButtonMode(), WIZBUTTONS_FINISH);
    EXPECT_TRUE(Page<CWizPage060Finish>(107)->IsSaved());
    EXPECT_TRUE(m_boxes.Shown().empty());

    // The saved profile, read back by a fresh store.
    CDataBase reread;
    // A second store reads the files on disk, so the checks cover what was saved and not what is
    // held in memory.
    reread.SetPcModel(CONF_PCMODEL_OTHER);
    ASSERT_TRUE(reread.Initialize());
    ASSERT_TRUE(reread.LoadProfiles());
    ASSERT_EQ(reread.GetProfileCount(), 1);
    CDataSetProfile* saved = reread.GetProfile(0);
    EXPECT_EQ(saved->UUID.Get(), uuid);
    EXPECT_EQ(saved->PC_ProfileName.Get(), QStringLiteral("PhoneA"));
    // The folder is saved as its canonical path.
    EXPECT_EQ(saved->PC_FolderPath.Get(), QFileInfo(folder).canonicalFilePath());
    EXPECT_EQ(saved->PC_FolderName.Get(), QStringLiteral("LUMATRA_") + uuid);
    EXPECT_EQ(saved->SP_BluetoothMacAddr.Get(), kPhoneA);
    EXPECT_EQ(saved->SP_FolderPath.Get(), QStringLiteral("/sdcard/Lumatra"));
    EXPECT_EQ(saved->PC_ProtocolVersion.Get(), 2u);
    // The SID is derived from uid 1001, the current user set in SetUp.
    EXPECT_EQ(saved->PC_UserSID.Get(), QStringLiteral("S-1-22-1-1001"));
    EXPECT_TRUE(m_wake.IsRegistered(kPhoneA));
    EXPECT_FALSE(QFile(CSettingsFile::Path()).readAll().contains("pass-1"));

    // Finish closes; the password is gone from the fields and the link data.
    m_wizard->FinishButton()->click();
    // The pump lets the click close the dialog before its result is read.
    Pump();
    EXPECT_EQ(m_wizard->result(), QDialog::Accepted);
    // The password must be cleared from the link data by the time the wizard is destroyed.
    m_wizard.reset();
    EXPECT_TRUE(m_store->GetLinkData().m_strPassword.Get().isEmpty());
}

TEST_F(SetupWizard, ARefusedPasswordIsAskedAgainAndSentWithTheRetryRequest)
{
    // The first confirmation asks for the password again and the second succeeds.
    m_control.confirmResults = {CTRLWND_RESULT_OK_NEXT, 0};
    DriveTo(105);
    ASSERT_EQ(PageId(), 106);
    // The history holds the confirmation page and then the retry page.
    EXPECT_EQ(m_wizard->HistoryIds(), (std::vector<int>{105, 106}));
    auto* retry = Page<CWizPage051Retry>(106);
    EXPECT_TRUE(retry->PasswordEdit()->text().isEmpty()) << "the refused password is not shown again";
    // The remember box starts checked on the retry page.
    EXPECT_TRUE(retry->RememberBox()->isChecked());
    retry->PasswordEdit()->setText(QStringLiteral("pass-2"));
    // The new password reaches the link data only when Next is pressed.
    EXPECT_EQ(m_store->GetLinkData().m_strPassword.Get(), QStringLiteral("pass-1"));
    Next();
    // Back on 105, which sent request 4 this time, and the setup completed.
    EXPECT_EQ(m_control.requests, (std::vector<plat::LPARAM>{1, 2, 3, 4}));
    EXPECT_EQ(m_store->GetLinkData().m_strPassword.Get(), QStringLiteral("pass-2"));
    EXPECT_EQ(PageId(), 107);
}

TEST_F(SetupWizard, CancelOnEveryPageResetsTheSequence)
{
    // Every page that waits for the user; page 106 is reached by scripting one retry.
    for (int page : {100, 101, 103, 104, 106}) {
        SCOPED_TRACE(page);
        m_control.Reset();
        if (page == 106) {
            m_control.confirmResults = {CTRLWND_RESULT_OK_NEXT};
        }
        DriveTo(page == 106 ? 105 : page);
        ASSERT_EQ(PageId(), page);
        // Cleared so that only the requests sent by Cancel are compared.
        m_control.requests.clear();
        m_wizard->CancelButton()->click();
        Pump();
        EXPECT_EQ(m_wizard->result(), QDialog::Rejected);
        EXPECT_FALSE(m_wizard->isVisible());
        const std::vector<plat::LPARAM> expected =
            page == 101 ? std::vector<plat::LPARAM>{0x1005, 0x8001} : std::vector<plat::LPARAM>{0x1005};
        EXPECT_EQ(m_control.requests, expected);
        // The page Cancel was pressed on is stored, both while the wizard lives and after it is
        // destroyed.
        EXPECT_EQ(m_store->GetAppData().m_dwDialogId.Get(), static_cast<uint32_t>(page))
            << "the control window reads where the wizard was left";
        m_wizard.reset();
        EXPECT_EQ(m_store->GetAppData().m_dwDialogId.Get(), static_cast<uint32_t>(page))
            << "still there once the wizard is gone";
        // Cancel must leave no password in the link data.
        EXPECT_TRUE(m_store->GetLinkData().m_strPassword.Get().isEmpty());
    }
}

// The wizard as the control window runs it (the dialog runner makes, runs
// and destroys it): cancelled on the profile page, the page is still known
// when the run has returned, so that the cancelled setup is told of (2007).
TEST_F(SetupWizard, WhereTheRunWizardWasLeftOutlivesIt)
{
    // The dialog runner gets the control window handle through a getter and the same test
    // services.
    CUiDialogs dialogs([this] { return m_control.window.GetSafeHwnd(); }, Services());
    // The hook receives the dialog the runner made. An ASSERT here only returns from the hook.
    dialogs.SetDialogHook([](int, QDialog* dialog) {
        auto* wizard = qobject_cast<CLumatraInitDlg*>(dialog);
        ASSERT_NE(wizard, nullptr);
        // The user: Next on the start page, the phone chosen, then Cancel
        // on the profile page.
        auto* user = new QTimer(wizard);
        QObject::connect(user, &QTimer::timeout, wizard, [wizard] {
            const int page = wizard->CurrentPage() ? wizard->CurrentPage()->DialogId() : -1;
            if (page == 101) {
                dynamic_cast<CWizPage020Explain*>(wizard->PageById(101))->SelectRow(0);
            }
            if (page == 103) {
                wizard->CancelButton()->click();
            } else if (page == 100 || page == 101) {
                wizard->PostPressButton(WIZBUTTON_NEXT);
            }
        });
        // Every 20 ms, the timer acts on whatever page is current: on 101 it chooses a row, on 103
        // it cancels, and on 100 or 101 it presses Next.
        user->start(20);
    });
    dialogs.Run(shell::FEATURE_WIZARD, 0, false, false);
    // Read after Run has returned and the wizard is gone.
    EXPECT_EQ(m_store->GetAppData().m_dwDialogId.Get(), 103u);
}

TEST_F(SetupWizard, BusyKeepsTheStartPageAndACopyOnThePhoneIsNotCancelled)
{
    Start();
    // With this busy bit set, Next on the start page shows 5047 and stays.
    m_control.busy = 16;
    Next();
    EXPECT_EQ(PageId(), 100);
    EXPECT_EQ(ShownTexts(), std::vector<int>{5047});
    // With the same mask still set, Cancel sends no request at all.
    m_wizard->CancelButton()->click();
    Pump();
    EXPECT_TRUE(m_control.requests.empty()) << "a copy the phone runs is not reset by the wizard";
}

TEST_F(SetupWizard, StartPageReportsTheShareServerRefusals)
{
    // A message of 0 means the refusal must show no box.
    for (const auto& [result, message] : {std::pair{CTRLWND_RESULT_ERROR_ELEVATION_POLICY, 5011},
                                          std::pair{CTRLWND_RESULT_ERROR_ELEVATION_ACCESS, 5012},
                                          std::pair{CTRLWND_RESULT_ERROR_ELEVATION_NO_AGENT, 5104},
                                          std::pair{CTRLWND_RESULT_ERROR_ELEVATION_FAILED, 0}}) {
        m_boxes.Clear();
        m_serverResult = result;
        // Each round builds a new wizard, and Next asks the startShareServer hook, which returns
        // m_serverResult.
        Start();
        Next();
        EXPECT_EQ(PageId(), 100);
        EXPECT_EQ(ShownTexts(), message ? std::vector<int>{message} : std::vector<int>{});
    }
}

TEST_F(SetupWizard, DeviceListMarksRegisteredPhonesAndOnlyNamedRowsCanBeChosen)
{
    // A profile already holds kPhoneB, so its row must be marked as registered.
    CDataSetProfile existing;
    existing.UUID.Set(QStringLiteral("00000000-0000-0000-0000-00000000000a"));
    existing.PC_ProfileName.Set(QStringLiteral("old"));
    existing.SP_BluetoothMacAddr.Set(kPhoneB);
    m_store->AddProfile(existing);
    // A name containing a line break is expected to come through as an empty name.
    m_control.devices = {{kPhoneA, QStringLiteral("line\nbreak")}, {kPhoneB, QStringLiteral("PhoneB")}};
    DriveTo(101);
    auto* page = Page<CWizPage020Explain>(101);
    ASSERT_EQ(page->Rows().size(), 2u);
    // Name order: the empty name of the refused device first.
    EXPECT_EQ(page->Rows()[0].address, kPhoneA);
    EXPECT_TRUE(page->Rows()[0].name.isEmpty());
    EXPECT_TRUE(page->Rows()[1].registered);
    page->SelectRow(0);
    // A row without a name does not enable Next, and pressing Next does not leave the page.
    EXPECT_EQ(m_wizard->GetButtonMode(), WIZBUTTONS_NEXT_DISABLED);
    Next();
    EXPECT_EQ(PageId(), 101);

    // The registered phone asks first; No keeps the page.
    page->SelectRow(1);
    // Answer sets the reply to the next box. m_boxes is not cleared, so the single id proves the
    // nameless row showed no box.
    m_boxes.Answer(plat::IDNO);
    Next();
    EXPECT_EQ(PageId(), 101);
    EXPECT_EQ(ShownTexts(), std::vector<int>{5045});
    m_boxes.Answer(plat::IDYES);
    // With Yes, the wizard goes through the connection page to 103.
    Next();
    EXPECT_EQ(PageId(), 103);
}

TEST_F(SetupWizard, DeviceListSortsAndSearchesAgainUntilAPhoneShowsUp)
{
    // Bytes are written from the least significant one, separated by colons.
    EXPECT_EQ(CWizPage020Explain::AddressText(0x0000665544332211ull), QStringLiteral("11:22:33:44:55:66"));
    using Row = CWizPage020Explain::Row;
    // Address order compares from the least significant byte.
    EXPECT_TRUE(CWizPage020Explain::AddressLess(Row{0x0200, {}, false}, Row{0x0301, {}, false}));
    // 0x0301 is greater than 0x0202 as a number, but its low byte 0x01 is less than 0x02.
    EXPECT_TRUE(CWizPage020Explain::AddressLess(Row{0x0301, {}, false}, Row{0x0202, {}, false}));
    // The names compare without case, so "abc" comes before "ABD".
    EXPECT_TRUE(CWizPage020Explain::NameLess(Row{2, QStringLiteral("abc"), false}, Row{1, QStringLiteral("ABD"), false}));
    // The names are equal ignoring case, yet the order is still defined, with "ABC" first.
    EXPECT_TRUE(CWizPage020Explain::NameLess(Row{1, QStringLiteral("ABC"), false}, Row{2, QStringLiteral("abc"), false}));

    m_control.devices = {};
    DriveTo(101);
    // One search more each time one ends empty.
    EXPECT_TRUE(Page<CWizPage020Explain>(101)->IsSearching());
    // Three empty searches are answered, each followed by a new one. The fourth stays pending.
    EXPECT_EQ(m_control.requests, (std::vector<plat::LPARAM>{1, 1, 1, 1}));
    ASSERT_TRUE(m_control.searchPending);
    // The first phone found stops it.
    m_control.devices = {{kPhoneB, QStringLiteral("b")}, {kPhoneA, QStringLiteral("a")}};
    // Answering the pending search by hand stands for a phone coming into range.
    m_control.AnswerSearch();
    Pump();
    auto* page = Page<CWizPage020Explain>(101);
    EXPECT_FALSE(page->IsSearching());
    // No fifth search follows once a phone was found.
    EXPECT_EQ(m_control.requests.size(), 4u);
    ASSERT_EQ(page->Rows().size(), 2u);
    // The first sort is ascending by name.
    EXPECT_EQ(page->Rows()[0].name, QStringLiteral("a"));
    page->SortBy(0); // the same column again: descending
    EXPECT_EQ(page->Rows()[0].name, QStringLiteral("b"));
    page->SortBy(1);
    EXPECT_EQ(page->Rows()[0].address, kPhoneA); // 0x11 < 0x22
}

TEST_F(SetupWizard, ProfilePageChecksNameAndFolder)
{
    // Takes the name "taken", so the duplicate-name check has something to hit.
    CDataSetProfile other;
    other.UUID.Set(QStringLiteral("00000000-0000-0000-0000-00000000000b"));
    other.PC_ProfileName.Set(QStringLiteral("taken"));
    other.SP_BluetoothMacAddr.Set(kPhoneB);
    m_store->AddProfile(other);
    DriveTo(103);
    auto* page = Page<CWizPage040SyncConf1>(103);
    // The name field holds at most 20 characters.
    EXPECT_EQ(page->NameEdit()->maxLength(), 20);

    struct Case {
        QString name;
        QString folder;
        int message;
    };
    // The rows give, in order: empty name, empty folder, relative folder, a folder path of 301
    // characters, and a name already in use. Each expects its own message.
    const Case cases[] = {
        {QString(), QStringLiteral("/x"), 5001},
        {QStringLiteral("n"), QString(), 5000},
        {QStringLiteral("n"), QStringLiteral("relative/folder"), 5002},
        {QStringLiteral("n"), QStringLiteral("/") + QString(300, QLatin1Char('a')), 5002},
        {QStringLiteral("taken"), m_root.filePath(QStringLiteral("ok")), 5003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        m_boxes.Clear();
        page->NameEdit()->setText(c.name);
        page->FolderEdit()->setText(c.folder);
        Next();
        // A refused check keeps the profile page.
        EXPECT_EQ(PageId(), 103);
        EXPECT_EQ(ShownTexts(), std::vector<int>{c.message});
    }

    // A folder of another user is not shared (only possible to set up as root).
    const QString foreign = m_root.filePath(QStringLiteral("foreign"));
    QDir().mkpath(foreign);
    // Runs only as root and only when the folder can be handed to another uid; otherwise this part
    // is skipped.
    if (geteuid() == 0 && chown(QFile::encodeName(foreign).constData(), 4242, 4242) == 0) {
        m_boxes.Clear();
        page->NameEdit()->setText(QStringLiteral("n"));
        page->FolderEdit()->setText(foreign);
        Next();
        EXPECT_EQ(ShownTexts(), std::vector<int>{5002});
    }

    // Typing in the folder freezes it; until then it follows the name.
    page->NameEdit()->clear();
    // setText does not emit textEdited, so the signal is sent by hand to stand for typing.
    page->NameEdit()->textEdited(QStringLiteral("abc"));
    EXPECT_TRUE(page->FolderEdit()->text().endsWith(QStringLiteral("/Lumatra/abc")));
    page->FolderEdit()->setText(m_root.filePath(QStringLiteral("mine/")));
    // Editing the folder stops it from following the name.
    page->FolderEdit()->textEdited(page->FolderEdit()->text());
    page->NameEdit()->setText(QStringLiteral("abcd"));
    page->NameEdit()->textEdited(QStringLiteral("abcd"));
    EXPECT_EQ(page->FolderEdit()->text(), m_root.filePath(QStringLiteral("mine/")));
    // The trailing slash is gone from the stored folder, which is the canonical path.
    Next();
    ASSERT_EQ(PageId(), 104);
    EXPECT_EQ(m_store->GetLinkData().m_strFolderPath.Get(), QFileInfo(m_root.filePath(QStringLiteral("mine")))
                                                                .canonicalFilePath());

    // Back keeps what was entered.
    m_wizard->BackButton()->click();
    // Back returns to the same page object, which still holds "abcd".
    Pump();
    ASSERT_EQ(PageId(), 103);
    EXPECT_EQ(page->NameEdit()->text(), QStringLiteral("abcd"));
}

TEST_F(SetupWizard, PasswordPageChecksTheWirelessStateFirst)
{
    // DriveTo stops before the password is typed. The wireless message still appears, so the
    // wireless state is checked before the password.
    DriveTo(104);
    for (const auto& [state, message] : {std::pair{CTRLWND_RESULT_ERROR_WLAN_11A, 5020},
                                         std::pair{CTRLWND_RESULT_ERROR_WLAN_OFF, 5019}}) {
        m_boxes.Clear();
        // Read by the wirelessStateCheck hook on the next press of Next.
        m_wireless = state;
        Next();
        EXPECT_EQ(PageId(), 104);
        EXPECT_EQ(ShownTexts(), std::vector<int>{message});
    }
}

TEST_F(SetupWizard, ResultsOfTheSequenceShowTheirMessageAndCancel)
{
    // The connection page, including the protocol-version dialog.
    for (const auto& [result, message] : {std::pair{CTRLWND_RESULT_ERROR_CERTIFY, 5049},
                                          std::pair{CTRLWND_RESULT_ERROR_VERSION2, 0}}) {
        // A connection failure cancels the wizard from inside DriveTo. A message of 0 means the
        // protocol dialog is expected instead of a box.
        SCOPED_TRACE(result);
        m_boxes.Clear();
        m_control.Reset();
        m_control.connectResult = result;
        m_protocolDialogs = 0;
        DriveTo(102);
        EXPECT_EQ(m_wizard->result(), QDialog::Rejected);
        EXPECT_EQ(ShownTexts(), message ? std::vector<int>{message} : std::vector<int>{});
        EXPECT_EQ(m_protocolDialogs, message ? 0 : 1);
        // The failed sequence ends with request 0x1005.
        EXPECT_EQ(m_control.requests.back(), 0x1005);
    }
    // The confirmation page.
    m_boxes.Clear();
    m_control.Reset();
    // The first confirmation fails with this result.
    m_control.confirmResults = {CTRLWND_RESULT_ERROR_SHARE_ALREADY_USED};
    DriveTo(105);
    EXPECT_EQ(m_wizard->result(), QDialog::Rejected);
    EXPECT_EQ(ShownTexts(), std::vector<int>{5025});
}

// Each page maps a result through its own table. The same result can give different texts, and a 0
// means no message.
TEST(WizardMessages, EachPageHasItsOwnTable)
{
    struct Case {
        ResultCode result;
        int connect, waiting, retry, confirm;
    };
    const Case cases[] = {
        {CTRLWND_RESULT_ERROR_NO_RESPONSE, 5044, 5044, 5044, 5044},
        {CTRLWND_RESULT_ERROR_BLUETOOTH_SUSPEND, 5016, 5016, 5016, 5016},
        {CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT, 5071, 5031, 5031, 5071},
        {CTRLWND_RESULT_ERROR_BUSY, 5047, 5031, 5047, 5031},
        {CTRLWND_RESULT_ERROR_ECO_MODE, 2012, 5031, 2012, 5031},
        {CTRLWND_RESULT_ERROR_PASSWORD, 5031, 5031, 5031, 5027},
        {CTRLWND_RESULT_ERROR_SP_WLAN, 5031, 5031, 5031, 5054},
        {CTRLWND_RESULT_ERROR_CANCELED, 5031, 5031, 5031, 0},
        {CTRLWND_RESULT_ERROR_NETWORK2, 5031, 5031, 5031, 5021},
        {CTRLWND_RESULT_ERROR_WLAN_RESTORE, 5031, 5031, 5031, 5079},
        {CTRLWND_RESULT_ERROR_SHARE_FAILED, 5031, 5031, 5031, 5024},
    };
    for (const Case& c : cases) {
        // Results are traced in hex.
        SCOPED_TRACE(testing::Message() << std::hex << c.result);
        EXPECT_EQ(wizard::ConnectPageMessage(c.result).stringId, c.connect);
        EXPECT_EQ(wizard::WaitingPageMessage(c.result).stringId, c.waiting);
        EXPECT_EQ(wizard::RetryPageMessage(c.result).stringId, c.retry);
        EXPECT_EQ(wizard::ConfirmPageMessage(c.result).stringId, c.confirm);
    }
    // Only this result asks for the protocol dialog.
    EXPECT_TRUE(wizard::ConnectPageMessage(CTRLWND_RESULT_ERROR_VERSION).protocolDialog);
}

TEST_F(SetupWizard, AFailedSaveIsReportedNotFinishedSilently)
{
    // Every save stage fails.
    plat::CPrivateProfile::SetSaveFault([](plat::ProfileSaveStage) { return true; });
    DriveTo(107);
    ASSERT_EQ(PageId(), 107);
    // The finish page is still reached, but it reports the failure with 5005 and IsSaved is false.
    EXPECT_FALSE(Page<CWizPage060Finish>(107)->IsSaved());
    EXPECT_EQ(ShownTexts(), std::vector<int>{5005});
}

TEST_F(SetupWizard, ScreenshotsOfEveryPageAndTheSmallDialogs)
{
    // One retry is scripted, so page 106 appears.
    m_control.confirmResults = {CTRLWND_RESULT_OK_NEXT, 0};
    // A third device with a non-ASCII name appears on the device list.
    m_control.devices.push_back({0x0000998877665544ull, QStringLiteral("Xperia 技術評価機")});
    m_store->GetAppData().m_strHostName.Set(QStringLiteral("LUMATRA-PC"));
    Start();
    std::vector<int> shot;
    // Takes a screenshot of each page once, under its id.
    auto take = [&] {
        const int id = PageId();
        if (std::find(shot.begin(), shot.end(), id) != shot.end()) {
            return;
        }
        shot.push_back(id);
        SCOPED_TRACE(id);
        EXPECT_EQ(uitest::CheckWindow(*m_wizard, QStringLiteral("wizard_page_%1").arg(id)), "");
    };
    take(); // 100
    Next();
    Page<CWizPage020Explain>(101)->SelectRow(0);
    take(); // 101
    Next();
    // 102 moves on at once; show it as it looks half way.
    {
        m_wizard->Navigate(m_wizard->CurrentPage(), PAGE_NAVIGATE_BACK, -1, false);
    }
    take(); // 103
    // A folder path far wider than the screen.
    const QString longFolder = m_root.filePath(QStringLiteral("Documents/") + QString(200, QLatin1Char('x')) +
                                               QStringLiteral("/PhoneA"));
    // Page 107 later shows this folder in its summary.
    Page<CWizPage040SyncConf1>(103)->FolderEdit()->setText(longFolder);
    Next();
    Page<CWizPage041SyncConf2>(104)->PasswordEdit()->setText(QStringLiteral("pass-1"));
    take(); // 104
    // From 104 the wizard goes through 105 to the retry page.
    Next();
    take(); // 106
    Page<CWizPage051Retry>(106)->PasswordEdit()->setText(QStringLiteral("pass-2"));
    // The second confirmation succeeds and leads to 107.
    Next();
    take(); // 107
    EXPECT_EQ(shot, (std::vector<int>{100, 101, 103, 104, 106, 107}));
    // The summary elides the long folder in the middle, keeps the whole path
    // in its tooltip and stays within the screen.
    QLabel* pcFolder = nullptr;
    // The summary label is found by its tooltip, which holds the full path.
    for (QLabel* label : Page<CWizPage060Finish>(107)->findChildren<QLabel*>()) {
        if (label->toolTip().contains(QString(200, QLatin1Char('x')))) {
            pcFolder = label;
        }
    }
    ASSERT_NE(pcFolder, nullptr);
    EXPECT_TRUE(pcFolder->toolTip().endsWith(QStringLiteral("/PhoneA")));
    // U+2026 is the ellipsis character.
    EXPECT_TRUE(pcFolder->text().contains(QChar(0x2026))) << qPrintable(pcFolder->text());
    EXPECT_LE(m_wizard->width(), m_wizard->screen()->availableGeometry().width());

    // Pages 102 and 105 while their sequence runs.
    for (int id : {102, 105}) {
        // The wizard gets no control window, so nothing answers its requests, and Navigate jumps
        // straight to the page.
        CLumatraInitDlg still(0, Services());
        still.Begin();
        still.Navigate(still.CurrentPage(), PAGE_NAVIGATE_NEXT, id, false);
        auto* icon = still.CurrentPage()->findChild<CMovingIcon*>();
        ASSERT_NE(icon, nullptr);
        // The moving icon is set to a fixed progress so the screenshot is repeatable.
        icon->SetProgress(40);
        EXPECT_EQ(uitest::CheckWindow(still, QStringLiteral("wizard_page_%1").arg(id)), "");
    }

    CVersionDlg version;
    EXPECT_EQ(uitest::CheckWindow(version, QStringLiteral("dialog_111_version")), "");
    CVersionProtcolErrorDlg protocol;
    EXPECT_EQ(uitest::CheckWindow(protocol, QStringLiteral("dialog_119_protocol_error")), "");
    // A plain widget hosts the searching overlay, standing in for the device list.
    QWidget list;
    list.resize(420, 160);
    CWizPage020DiscoverDlg searching(&list);
    EXPECT_EQ(searching.Text(), res::LoadString(6125));
    EXPECT_EQ(uitest::CheckWindow(list, QStringLiteral("dialog_109_searching")), "");
}

TEST_F(SetupWizard, VersionDialogIsOneWindowThatOnlyHides)
{
    // Without a machine Version value the dialog shows the program's version.
    CVersionDlg dialog;
    // No machine Version value is set in this test, so the program's own version is shown.
    EXPECT_EQ(dialog.VersionText(), QStringLiteral("Lumatra ") + res::ProgramVersion());
    dialog.ShowVersion();
    EXPECT_TRUE(dialog.isVisible());
    // reject hides the dialog, and ShowVersion shows the same object again.
    dialog.reject();
    EXPECT_FALSE(dialog.isVisible());
    dialog.ShowVersion();
    EXPECT_TRUE(dialog.isVisible());

    CVersionProtcolErrorDlg protocol;
    QString opened;
    // The injected opener records the address instead of opening it and reports success.
    protocol.SetOpener([&opened](const QString& address) {
        opened = address;
        return true;
    });
    protocol.OpenSupportPage();
    EXPECT_EQ(opened, CVersionProtcolErrorDlg::SupportAddress());
}

// The automation interface's pairing: the wizard's pilot answers the pages
// with the caller's inputs, asks the caller when the phone wants the password
// again, and cancels the wizard when the profile page does not take the folder.
TEST_F(SetupWizard, BusServicePairsWithTheCallersInputs)
{
    // A plain file where the folder should be, so the profile page refuses it.
    const QString notAFolder = m_root.filePath(QStringLiteral("a-file"));
    QFile file(notAFolder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct Case {
        const char* name;
        QString folder;
        std::vector<plat::LPARAM> confirmResults;
        ResultCode result;
        QString text;
        int passwordRequests;
        // By default the phone is in reach, the phone's profile is not replaced and the name is
        // "PhoneA".
        bool phoneInReach = true;
        bool replace = false; // the caller asks to replace the phone's profile
        const char* profileName = "PhoneA";
    };
    // In this order: the phone has a profile once the second case paired it.
    const Case cases[] = {
        {"the phone is not in reach", m_root.filePath(QStringLiteral("Paired")), {0}, CTRLWND_RESULT_ERROR_CANCELED,
         QStringLiteral("the device search did not find 11:22:33:44:55:66"), 0, false},
        {"the folder is not taken", notAFolder, {0}, CTRLWND_RESULT_ERROR_CANCELED,
         QStringLiteral("the wizard did not take the profile name or folder"), 0},
        // The phone asks for the password again twice, the second time at
        // once: each showing of the retry page is answered.
        {"paired after the phone asked again twice in a row", m_root.filePath(QStringLiteral("Paired")),
         {CTRLWND_RESULT_OK_NEXT, CTRLWND_RESULT_OK_NEXT, 0}, CTRLWND_RESULT_OK, res::LoadString(6124), 2},
        {"the phone's profile is not replaced (the question's default)", m_root.filePath(QStringLiteral("Again")),
         {0}, CTRLWND_RESULT_ERROR_CANCELED,
         QStringLiteral("the wizard did not take the phone (its profile exists and was not replaced)"), 0},
        // The caller asked for the re-pairing: the question is answered yes.
        {"the phone's profile is replaced", m_root.filePath(QStringLiteral("Again")), {0}, CTRLWND_RESULT_OK,
         res::LoadString(6124), 0, true, true, "PhoneA again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh script and its own confirmation answers.
        m_control.Reset();
        m_control.confirmResults = c.confirmResults;
        // Only PhoneB is found, so the search never reaches 11:22:33:44:55:66.
        if (!c.phoneInReach) {
            m_control.devices = {{kPhoneB, QStringLiteral("PhoneB")}};
        }
        // The service gets no launcher window.
        CLumatraBusService service(m_control.window.GetSafeHwnd(), *m_store, [] { return nullptr; });
        std::vector<uint> started;
        std::vector<std::pair<uint, QString>> finished;
        int passwordRequests = 0;
        QObject::connect(&service, &CLumatraBusService::Started, [&](uint type) { started.push_back(type); });
        QObject::connect(&service, &CLumatraBusService::Finished,
                         [&](uint result, const QString& text) { finished.emplace_back(result, text); });
        // Each request for the password is answered at once with the same new password.
        QObject::connect(&service, &CLumatraBusService::PasswordRequested, [&] {
            ++passwordRequests;
            service.AnswerPassword(QStringLiteral("pass-2"));
        });
        m_boxes.Clear();
        // Pairing is requested before the wizard exists.
        service.StartPairingWithOptions(QStringLiteral("11:22:33:44:55:66"), QString::fromUtf8(c.profileName),
                                        c.folder, QStringLiteral("pass-1"),
                                        c.replace ? QVariantMap{{QStringLiteral("replace"), true}} : QVariantMap{});
        Start();
        // The wizard is handed to the service, as the dialog runner would, which attaches the
        // pilot.
        service.OnDialog(shell::FEATURE_WIZARD, m_wizard.get());
        auto* pilot = m_wizard->findChild<CWizardAutopilot*>();
        ASSERT_NE(pilot, nullptr);
        EXPECT_EQ(service.GetStatus().value(QStringLiteral("state")).toString(), QStringLiteral("pairing"));
        // At most 60 rounds, each ending with a pump, until the wizard closes.
        for (int tick = 0; tick < 60 && m_wizard->isVisible(); ++tick) {
            // A slow machine ticks again before the wizard has handled the
            // press of Next that the first tick posted.
            pilot->Tick();
            pilot->Tick();
            Pump();
        }
        EXPECT_FALSE(m_wizard->isVisible());
        // Exactly one Started for the wizard and exactly one Finished, carrying the expected
        // result and text.
        EXPECT_EQ(started, std::vector<uint>{shell::FEATURE_WIZARD});
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].first, static_cast<uint>(c.result));
        EXPECT_EQ(finished[0].second, c.text);
        EXPECT_EQ(passwordRequests, c.passwordRequests);
        if (c.replace) {
            // The question was asked and answered for the caller; its box never showed.
            EXPECT_TRUE(m_boxes.Shown().empty());
        }
        if (c.result == CTRLWND_RESULT_OK) {
            // The new profile (the old one of the phone goes with the share
            // the control window makes, which is not part of this test).
            const QList<QVariantMap> profiles = service.ListProfiles();
            // When replacing, the phone's old profile is still listed beside the new one.
            ASSERT_EQ(profiles.size(), c.replace ? 2 : 1);
            const auto made = std::find_if(profiles.begin(), profiles.end(), [&c](const QVariantMap& profile) {
                return profile.value(QStringLiteral("name")).toString() == QString::fromUtf8(c.profileName);
            });
            ASSERT_NE(made, profiles.end());
            EXPECT_EQ(made->value(QStringLiteral("phoneAddress")).toString(), QStringLiteral("11:22:33:44:55:66"));
            // Search, connect and confirm, then one request 4 per answered password. The third
            // case therefore gives 1, 2, 3, 4, 4.
            std::vector<plat::LPARAM> requests{1, 2, 3};
            requests.insert(requests.end(), static_cast<size_t>(c.passwordRequests), 4);
            EXPECT_EQ(m_control.requests, requests) << "each retry sent the new password";
        }
        // The service is idle again once the wizard has finished.
        EXPECT_EQ(service.GetStatus().value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
        m_wizard.reset();
    }
}
