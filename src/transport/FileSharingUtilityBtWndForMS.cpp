/*
 * Connects the in-box Bluetooth host to the engine. The constructor creates the window, installs
 * the pairing question and adds a radio listener that posts a private notice back to this window.
 * Start records the I/O thread ids and reads the first radio. WindowProc routes the radio notice
 * to OnRadioChanged, which reruns Start when a radio appears and reports power-off to the parent
 * when it disappears, but only after a first Start. The smartphone search runs on its own
 * std::thread and posts device, list and end notices to the wizard window; link requests are
 * posted to the server and client threads.
 */
#include "transport/FileSharingUtilityBtWndForMS.h"

#include "platform/Bluetooth.h"
#include "platform/Event.h"
#include "platform/MessageBox.h"
#include "resources/StringTable.h"
#include "shell/AppMessageBox.h"
#include "shell/AppMessages.h"
#include "shell/ResultCodes.h"
#include "shell/Trace.h"
#include "transport/BtAddress.h"
#include "transport/BtService.h"
#include "transport/FileSharingUtilityThread.h"
#include "transport/RadioName.h"

#include <QStringList>

#include <cerrno>
#include <vector>

namespace {

// The window's own notice that the radio came, went or changed.
constexpr plat::UINT WM_APP_BTWND_RADIO_CHANGED = 0xA2F1;

// Puts a pairing the program started to the user; the default answer, for a
// box nobody answers, is No.
bool AskUserToConfirmPairing(const plat::bt::PairingQuestion& question)
{
    // A device without a name is shown by its formatted address instead.
    const QString device = question.name.isEmpty() ? plat::bt::FormatAddress(question.address) : question.name;
    // A passkey is shown zero-padded to six digits, so 42 appears as 000042; without a passkey the
    // text without one is used.
    const QString text =
        question.passkey ? res::FormatString(5190, {device, QString::asprintf("%06u", *question.passkey)})
                         : res::FormatString(5191, {device});
    LTRACE("CFileSharingUtilityBtWndForMS::AskUserToConfirmPairing %s\n",
           qPrintable(plat::bt::FormatAddress(question.address)));
    // MB_DEFBUTTON2 makes No the default button, so only an explicit Yes accepts the pairing.
    return shell::ShowAppMessageBox(text, plat::MB_YESNO | plat::MB_ICONQUESTION | plat::MB_DEFBUTTON2) ==
           plat::IDYES;
}

} // namespace

// The default radio sink writes both values to the process-wide store; SetRadioSink replaces it.
CFileSharingUtilityBtWndForMS::CFileSharingUtilityBtWndForMS(plat::HWND parent)
    : m_hParent(parent),
      m_radioSink([](const QString& name, uint64_t address) {
          StoreRadioName(name);
          StoreRadioAddress(address);
      })
{
    // The window is created before its handle is read for the listener below.
    Create();
    plat::bt::IBluetoothHost& host = plat::bt::Host();
    host.SetPairingConfirmation(AskUserToConfirmPairing);
    const plat::HWND self = GetSafeHwnd();
    // The listener only posts, so OnRadioChanged runs on this window's thread through WindowProc;
    // the returned id is kept for removal.
    m_radioListener = host.AddRadioListener([self] { plat::PostMessage(self, WM_APP_BTWND_RADIO_CHANGED, 0, 0); });
}

CFileSharingUtilityBtWndForMS::~CFileSharingUtilityBtWndForMS()
{
    // The listener is removed first so that no radio notice is posted while Stop and Destroy tear
    // the window down.
    plat::bt::Host().RemoveRadioListener(m_radioListener);
    Stop();
    Destroy();
}

plat::LRESULT CFileSharingUtilityBtWndForMS::WindowProc(plat::MSG& msg)
{
    // Every message returns 0; only the radio notice does work here.
    if (msg.message == WM_APP_BTWND_RADIO_CHANGED) {
        OnRadioChanged();
    }
    return 0;
}

void CFileSharingUtilityBtWndForMS::OnRadioChanged()
{
    // Radio changes are ignored before the first Start and after Stop.
    if (!m_bStarted) {
        return; // the first Start looks at the radio itself
    }
    plat::bt::RadioInfo radio;
    bool found = false;
    int error = 0;
    // Only transitions act: a usable radio while ready, or no usable radio while not ready,
    // changes nothing.
    const bool usable = plat::bt::Host().FindFirstRadio(&radio, &found, &error);
    if (usable && !m_bReady) {
        LTRACE("CFileSharingUtilityBtWndForMS::OnRadioChanged radio arrived\n");
        // The stored ids are passed and kept; Start posts WM_APP_CTRLWND_BLUETOOTH whether or not
        // the radio is usable by then.
        Start(m_serverThread, m_clientThread);
    } else if (!usable && m_bReady) {
        LTRACE("CFileSharingUtilityBtWndForMS::OnRadioChanged radio lost\n");
        // Cleared before posting, so IsReady already reads false when the parent handles the
        // power-off notice.
        m_bReady = false;
        plat::PostMessage(m_hParent, WM_APP_CTRLWND_POWEROFF, 0,
                          static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF));
    }
}

void CFileSharingUtilityBtWndForMS::Start(plat::ThreadId serverThread, plat::ThreadId clientThread)
{
    // Ids are taken only while one of them is still zero: after Start(5, 6), a later Start(7, 8)
    // keeps 5 and 6.
    if (m_serverThread == 0 || m_clientThread == 0) {
        m_serverThread = serverThread;
        m_clientThread = clientThread;
    }
    m_bStarted = true;
    m_bReady = false;

    plat::bt::RadioInfo radio;
    bool found = false;
    int error = 0;
    if (plat::bt::Host().FindFirstRadio(&radio, &found, &error)) {
        m_strRadioName = radio.name;
        if (m_radioSink) {
            m_radioSink(radio.name, HostToAddressValue(radio.address));
        }
        m_bReady = true;
    } else if (found) {
        LTRACE("CFileSharingUtilityBtWndForMS::Start() BluetoothFindFirstRadio() != ERROR_SUCCESS\n");
    }
    // Posted in every case; the parent learns the outcome from IsReady.
    plat::PostMessage(m_hParent, WM_APP_CTRLWND_BLUETOOTH, 0, 0);
}

void CFileSharingUtilityBtWndForMS::Stop()
{
    // Both links are closed and any search is joined before the flags drop.
    DestroyCOMM_Server();
    DestroyCOMM_Client();
    StopEnumSmartPhone();
    m_bReady = false;
    m_bStarted = false;
}

bool CFileSharingUtilityBtWndForMS::EnumSmartPhone(plat::HWND searchWindow)
{
    // One search at a time: a running one ends before the next starts.
    StopEnumSmartPhone();
    // Reset only after the previous thread has been joined, so no running thread sees the cleared
    // flag.
    m_bSearchStop = false;
    m_hWndEnumSmartPhone = searchWindow;
    try {
        m_searchThread = std::thread(&CFileSharingUtilityBtWndForMS::SearchThread, this);
    } catch (const std::system_error&) {
        LTRACE("CFileSharingUtilityBtWndForMS::EnumSmartPhone() m_hSearchThread == NULL\n");
        // A failed thread start still ends the search for the wizard, with the search error in
        // lParam.
        plat::PostMessage(searchWindow, WM_APP_CTRLWND_RESULT, CTRLWND_NOTIFY_SEARCH_END,
                          static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_SEARCH));
        return false;
    }
    return true;
}

void CFileSharingUtilityBtWndForMS::StopEnumSmartPhone()
{
    // The flag is read only while filtering results after Inquiry has returned, so the join waits
    // at least for the whole inquiry.
    m_bSearchStop = true;
    if (m_searchThread.joinable()) {
        m_searchThread.join();
    }
}

void CFileSharingUtilityBtWndForMS::SearchThread(CFileSharingUtilityBtWndForMS* self)
{
    const plat::HWND window = self->m_hWndEnumSmartPhone.load();
    // A window that is gone before the search starts gets no notices, not even the end notice.
    if (window == 0 || !plat::IsWindow(window)) {
        LTRACE("CFileSharingUtilityBtWndForMS::SearchThread() pThis->m_hWndEnumSmartPhone == NULL || "
               "::IsWindow( pThis->m_hWndEnumSmartPhone ) == FALSE\n");
        return;
    }
    plat::bt::InquiryParams params;
    params.returnAuthenticated = true;
    params.returnRemembered = true;
    params.returnUnknown = true;
    params.returnConnected = false;
    params.issueInquiry = true;
    params.timeoutMultiplier = 8;
    std::vector<plat::bt::DeviceInfo> devices;
    int error = 0;
    // The inquiry's result is not checked; on error, devices stays empty and the search simply
    // ends.
    plat::bt::Host().Inquiry(params, &devices, &error);

    std::vector<plat::bt::DeviceInfo> phones;
    for (const plat::bt::DeviceInfo& device : devices) {
        // Stopping keeps the phones filtered so far, and they are still posted below.
        if (self->m_bSearchStop) {
            break;
        }
        if ((device.classOfDevice & kPhoneClassMask) == kPhoneClassSmartphone) {
            phones.push_back(device);
        }
    }
    auto postDevice = [window](const plat::bt::DeviceInfo& phone) {
        // Each device notice carries a pair of name and address text.
        const QStringList pair{phone.name, AddressValueText(HostToAddressValue(phone.address))};
        plat::PostMessage(window, WM_APP_CTRLWND_RESULT, CTRLWND_NOTIFY_SEARCH_DEVICE, 0, plat::MakePayload(pair));
    };
    if (!phones.empty()) {
        // The wizard fills its list from the list notice and takes the names
        // from the device notices that follow it.
        QStringList addresses;
        // Each phone's device notice is posted once before the list notice and again after it.
        for (const plat::bt::DeviceInfo& phone : phones) {
            addresses << AddressValueText(HostToAddressValue(phone.address));
            postDevice(phone);
        }
        plat::PostMessage(window, WM_APP_CTRLWND_RESULT, CTRLWND_NOTIFY_SEARCH_LIST, 0, plat::MakePayload(addresses));
        for (const plat::bt::DeviceInfo& phone : phones) {
            postDevice(phone);
        }
    }
    // The end notice follows every search whose window was valid, whether or not phones were
    // found.
    plat::PostMessage(window, WM_APP_CTRLWND_RESULT, CTRLWND_NOTIFY_SEARCH_END, 0);
}

bool CFileSharingUtilityBtWndForMS::DiscoverSmartPhone(uint64_t, bool)
{
    return false; // a name query of the vendor stack; the in-box search reports names itself
}

bool CFileSharingUtilityBtWndForMS::CreateCOMM_Server()
{
    // Without a server thread nothing is posted, yet true is returned.
    if (m_serverThread != 0) {
        // PostListenRequest counts the queued listen, so IsServingPhone answers true even before
        // the thread has handled it.
        CFileSharingUtilityThreadBase::PostListenRequest(m_serverThread);
    }
    return true;
}

bool CFileSharingUtilityBtWndForMS::DestroyCOMM_Server()
{
    if (m_serverThread != 0) {
        Disconnect(m_serverThread);
    }
    return true;
}

bool CFileSharingUtilityBtWndForMS::CreateCOMM_Client(uint64_t address)
{
    if (m_clientThread != 0) {
        // The phone's address travels to the client thread in lParam.
        plat::PostThreadMessage(m_clientThread, WM_APP_COMM_CONNECT, 0, static_cast<plat::LPARAM>(address));
    }
    return true;
}

bool CFileSharingUtilityBtWndForMS::DestroyCOMM_Client()
{
    if (m_clientThread != 0) {
        Disconnect(m_clientThread);
    }
    return true;
}

bool CFileSharingUtilityBtWndForMS::Disconnect(plat::ThreadId thread)
{
    // The I/O thread sets this event in OnCommDisconnect once the link is closed; shared ownership
    // keeps it valid on both sides.
    auto done = std::make_shared<plat::CEvent>(false, false);
    if (!plat::PostThreadMessage(thread, WM_APP_COMM_DISCONNECT, 0, 0, plat::MakePayload(StopEventPtr(done)))) {
        return false; // the thread has ended: there is nothing to wait for
    }
    // Wait until the I/O thread has closed the link, serving what other
    // threads send to this one meanwhile. Should the thread end before it
    // took the request, the wait ends too.
    for (;;) {
        if (plat::WaitServing(*done, 1000)) {
            return true;
        }
        // WM_NULL only probes the thread's queue; a failed post means the thread has ended without
        // setting the event.
        if (!plat::PostThreadMessage(thread, plat::WM_NULL)) {
            return false;
        }
    }
}

bool CFileSharingUtilityBtWndForMS::IsServingPhone() const
{
    // True while the server thread holds a link or has listen requests queued.
    return m_serverThread != 0 && CFileSharingUtilityThreadBase::IsServing(m_serverThread);
}

uint64_t CFileSharingUtilityBtWndForMS::GetRemoteAddress() const
{
    // A thread with no recorded link state gives 0.
    return CFileSharingUtilityThreadBase::GetRemoteAddress(m_clientThread);
}
