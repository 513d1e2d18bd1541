#pragma once

// Fakes of everything the control window drives: an I/O thread that records
// its requests on a real thread, a transport window, an engine and a store.
// Every fake writes what happens to one shared log so that tests can check
// the order of events across objects.

#include "link/BluetoothMessage.h"
#include "link/IBluetoothCommunication.h"
#include "platform/Event.h"
#include "platform/Message.h"
#include "platform/MessageBox.h"
#include "shell/AppMessageBox.h"
#include "shell/AppMessages.h"
#include "shell/CtrlWndServices.h"
#include "shell/FileSharingUtilityCtrlWnd.h"
#include "transport/BtWndBase.h"
#include "transport/FileSharingUtilityThread.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace fakes {

// Lines from any thread are kept in arrival order under the mutex; Lines returns a copy, so a
// caller can read it while other threads keep adding.
struct Log {
    std::mutex lock;
    QStringList lines;
    void Add(const QString& line)
    {
        std::lock_guard guard(lock);
        lines.append(line);
    }
    QStringList Lines()
    {
        std::lock_guard guard(lock);
        return lines;
    }
    // Gives -1 for a line never added; tests compare two indices to check which event came first.
    int IndexOf(const QString& line)
    {
        std::lock_guard guard(lock);
        return static_cast<int>(lines.indexOf(line));
    }
};

// A thread with a message queue that records the requests it gets and ends
// when the stop event handed over with 0xA302 is signalled.
class FakeLinkThread : public shell::ILinkThread {
public:
    // With failStart set, Start returns false and no thread is created, so the destructor has
    // nothing to stop.
    FakeLinkThread(Log& log, bool failStart) : m_log(log), m_failStart(failStart) {}
    // Destroying a joinable std::thread would terminate the program, so a thread still running is
    // told to quit through its queue and joined here.
    ~FakeLinkThread() override
    {
        if (m_thread.joinable()) {
            plat::PostQuitMessage(m_id);
            m_thread.join();
        }
    }
    bool Start() override
    {
        if (m_failStart) {
            return false;
        }
        // Start waits on ready until the worker has taken its thread id, so GetThreadId is valid
        // once Start returns; ready lives on Start's stack and the worker touches it only before
        // Set.
        plat::CEvent ready;
        m_thread = std::thread([this, &ready] {
            m_id = plat::GetCurrentThreadId();
            ready.Set();
            plat::MSG msg;
            // GetMessage returns false once a quit message arrives, which ends the loop and the
            // thread.
            while (plat::GetMessage(msg)) {
                Record(msg);
            }
        });
        ready.Wait();
        return true;
    }
    plat::ThreadId GetThreadId() const override { return m_id; }
    // Logs and counts before blocking and posts nothing itself, so it returns only after the stop
    // event or a quit has ended the loop.
    void Join() override
    {
        m_log.Add(QStringLiteral("thread joined"));
        ++joins;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // A copy taken under the lock, since the worker thread appends while tests read.
    std::vector<std::pair<plat::UINT, plat::LPARAM>> Requests()
    {
        std::lock_guard guard(m_lock);
        return m_requests;
    }

    // Atomic because the worker thread writes these while the test thread reads them.
    std::atomic<int> joins{0};
    std::atomic<bool> stopEventReceived{false};
    std::atomic<plat::HWND> notifyWindow{0};

private:
    // Every message is recorded first, including the two kinds below that also change state.
    void Record(plat::MSG& msg)
    {
        {
            std::lock_guard guard(m_lock);
            m_requests.emplace_back(msg.message, msg.lParam);
        }
        if (msg.message == WM_APP_THREAD_SETEVENT) {
            // A message whose payload holds no StopEventPtr is only recorded.
            if (auto* event = msg.PayloadAs<StopEventPtr>()) {
                stopEventReceived = true;
                const plat::ThreadId self = m_id;
                (*event)->AddListener([self] { plat::PostQuitMessage(self); });
                // Checks the event as handed over, in case it was set before the listener was
                // added.
                if ((*event)->IsSet()) {
                    plat::PostQuitMessage(self);
                }
            }
        } else if (msg.message == WM_APP_THREAD_SETWINDOW) {
            // The window handle travels in lParam.
            notifyWindow = static_cast<plat::HWND>(msg.lParam);
        }
    }

    Log& m_log;
    bool m_failStart;
    std::thread m_thread;
    plat::ThreadId m_id = 0;
    std::mutex m_lock;
    std::vector<std::pair<plat::UINT, plat::LPARAM>> m_requests;
};

// Start records only the server thread id; IsReady stays true until Stop, and EnumSmartPhone
// returns enumResult so tests can make enumeration fail.
class FakeTransport : public CFileSharingUtilityBtWndBase {
public:
    explicit FakeTransport(Log& log) : m_log(log) {}
    ~FakeTransport() override { m_log.Add(QStringLiteral("transport deleted")); }

    void Start(plat::ThreadId server, plat::ThreadId client) override
    {
        startedWith = server;
        m_log.Add(QStringLiteral("transport started"));
    }
    bool IsReady() const override { return ready; }
    void Stop() override
    {
        ready = false;
        m_log.Add(QStringLiteral("transport stopped"));
    }
    bool EnumSmartPhone(plat::HWND) override { return enumResult; }
    void StopEnumSmartPhone() override {}
    bool DiscoverSmartPhone(uint64_t, bool) override { return true; }
    bool CreateCOMM_Server() override { return true; }
    bool DestroyCOMM_Server() override { return true; }
    bool CreateCOMM_Client(uint64_t) override { return true; }
    bool DestroyCOMM_Client() override { return true; }
    uint64_t GetRemoteAddress() const override { return 0; }

    bool ready = true;
    bool enumResult = true;
    plat::ThreadId startedWith = 0;

protected:
    // Every message reaching the transport window is ignored.
    plat::LRESULT WindowProc(plat::MSG&) override { return 0; }

private:
    Log& m_log;
};

class FakeEngine : public IBluetoothCommunication {
public:
    explicit FakeEngine(Log& log) : m_log(log) {}
    ~FakeEngine() override { m_log.Add(QStringLiteral("engine deleted")); }

    // Keeps the three handles for tests to compare and returns initializeResult, so a test can
    // make initialization fail by setting an error code.
    ResultCode Initialize(plat::HWND control, CFileSharingUtilityBtWndBase* transport,
                          plat::ThreadId thread) override
    {
        controlWindow = control;
        transportWindow = transport;
        transportThread = thread;
        m_log.Add(QStringLiteral("engine initialized"));
        return initializeResult;
    }
    void Action(const CActionRecord& record) override
    {
        actions.push_back(record);
        // Logged as "action <name>", with " report" appended when the record asks for a report on
        // completion.
        m_log.Add(QStringLiteral("action %1%2").arg(ActionName(record.type),
                                                    record.reportOnCompletion ? QStringLiteral(" report")
                                                                              : QString()));
    }
    void OnReceiveMessage(const CBluetoothMessage& message) override
    {
        received.push_back(message.GetCommand());
    }
    void OnConnectResult(plat::WPARAM side, plat::LPARAM result) override
    {
        m_log.Add(QStringLiteral("connect result %1 %2").arg(side).arg(result));
    }
    void OnDisconnected(plat::WPARAM side, plat::LPARAM result) override
    {
        m_log.Add(QStringLiteral("disconnected %1 %2").arg(side).arg(result));
    }
    void OnSendResult(plat::LPARAM result) override { m_log.Add(QStringLiteral("send result %1").arg(result)); }
    void StopReceiveTimer() override {}
    // Tests write sequenceType to make the engine look busy or idle to the control window.
    int GetSequenceType() const override { return sequenceType; }
    int GetStatus() const override { return 0; }
    bool IsTetheringActive() const override { return false; }
    std::vector<CEventRecord> GetEventList() const override { return {}; }
    plat::HWND GetEngineWindow() const override { return 0; }

    // Counts the recorded actions of one type.
    int Count(int type) const
    {
        int n = 0;
        for (const auto& record : actions) {
            n += record.type == type ? 1 : 0;
        }
        return n;
    }

    ResultCode initializeResult = 0;
    int sequenceType = SQT_NONE;
    std::vector<CActionRecord> actions;
    std::vector<uint32_t> received;
    plat::HWND controlWindow = 0;
    CFileSharingUtilityBtWndBase* transportWindow = nullptr;
    plat::ThreadId transportThread = 0;

private:
    Log& m_log;
};

class FakeStore : public shell::IShellStore {
public:
    std::optional<shell::CShellProfile> CurrentProfile() const override { return profile; }
    // The larger count, so a test that sets only profileCount still sees it: 3 and 10 give 10, 1
    // and 0 give 1.
    int ProfileCount() const override { return std::max(allProfileCount, profileCount); }
    int UserProfileCount() const override { return profileCount; }
    // Every call is counted, including those that report failure.
    bool SaveProfiles() override
    {
        ++saves;
        return saveResult;
    }
    // Records the uuid and always succeeds.
    bool DeleteProfile(const QString& uuid) override
    {
        deleted.append(uuid);
        return true;
    }
    void SetSharedFolderUpdated(bool updated) override { sharedFolderUpdated = updated; }
    void SetCopyDirection(int direction) override { copyDirection = direction; }
    uint64_t WizardPhoneAddress() const override { return wizardAddress; }
    QString SetupShareName() const override { return setupShare; }
    // Lets tests check with isEmpty that the window cleared the setup share after deleting it.
    void ClearSetupShareName() override { setupShare.clear(); }
    int LastWizardPage() const override { return lastWizardPage; }
    uint8_t PhoneResultCode() const override { return phoneResult; }
    uint32_t PcModelClass() const override { return modelClass; }
    bool IsStopRequested() const override { return stopRequested; }
    uint8_t ResumeState() const override { return resumeState; }
    void SetResumeState(uint8_t state) override { resumeState = state; }
    void SetResumeTime(int64_t ms) override { resumeTime = ms; }
    std::optional<shell::CShellProfile> WorkProfile() const override { return workProfile; }

    std::optional<shell::CShellProfile> profile;
    int profileCount = 0;    // the running user's
    int allProfileCount = 0; // every user's (at least the user's own)
    bool saveResult = true;
    int saves = 0;
    QStringList deleted;
    bool sharedFolderUpdated = false;
    // -1 until the window stores a direction, so an untouched value differs from direction 0.
    int copyDirection = -1;
    uint64_t wizardAddress = 0;
    QString setupShare;
    int lastWizardPage = 0;
    uint8_t phoneResult = 0;
    uint32_t modelClass = 0x80000000;
    bool stopRequested = false;
    uint8_t resumeState = 0;
    int64_t resumeTime = 0;
    std::optional<shell::CShellProfile> workProfile;
};

class FakeTray : public shell::ITrayIcon {
public:
    explicit FakeTray(Log& log) : m_log(log) {}
    ~FakeTray() override { m_log.Add(QStringLiteral("tray deleted")); }
    void OnSharedFolderChanged() override { m_log.Add(QStringLiteral("tray folder changed")); }
    void OnPhoneEvents(const std::vector<CEventRecord>& list) override { events = list; }
    // Half the percent by integer division: 50 gives 25, 5 gives 2.
    int OnPhoneCopyProgress(int percent) override { return percent / 2; }
    void OnPhoneCopyFinished(ResultCode result) override
    {
        // Logged as eight zero-padded lowercase hex digits, so 0x1f appears as "tray copy finished
        // 0000001f".
        m_log.Add(QStringLiteral("tray copy finished %1").arg(result, 8, 16, QLatin1Char('0')));
    }

    std::vector<CEventRecord> events;

private:
    Log& m_log;
};

// The main window: a real window handle (messages posted to it are kept) and
// its calls in the shared log.
class FakeMainWindow : public shell::IMainWindow {
public:
    // m_window is declared after posted and m_log, so it is built after and destroyed before the
    // members its callback uses.
    explicit FakeMainWindow(Log& log)
        : m_log(log), m_window([this](plat::MSG& msg) -> plat::LRESULT {
              posted.push_back(msg.message);
              return 0;
          })
    {
    }
    // The handle of the real window, so messages the control window posts to the main window land
    // in posted.
    plat::HWND GetHwnd() const override { return m_window.GetSafeHwnd(); }
    bool IsVisible() const override { return visible; }
    void Show() override
    {
        visible = true;
        m_log.Add(QStringLiteral("main shown"));
    }
    void Hide() override
    {
        visible = false;
        m_log.Add(QStringLiteral("main hidden"));
    }
    void BringToFront() override { m_log.Add(QStringLiteral("main to front")); }
    void ShowTethering(bool on) override { m_log.Add(QStringLiteral("main tethering %1").arg(on)); }
    void StartRemoteViewer() override { m_log.Add(QStringLiteral("main viewer")); }
    void ShowBattery(int percent) override { m_log.Add(QStringLiteral("main battery %1").arg(percent)); }
    // Always reports a selected profile.
    bool HasProfileSelection() const override { return true; }

    bool visible = false;
    std::vector<plat::UINT> posted;

private:
    Log& m_log;
    plat::CFunctionWindow m_window;
};

// The profile the tests use as the current one.
inline shell::CShellProfile Profile()
{
    shell::CShellProfile profile;
    profile.uuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    profile.profileName = QStringLiteral("desk");
    // The address the VNC action carries when this is the current profile.
    profile.spAddress = 0x112233445566ULL;
    return profile;
}

// A window that records what reaches it (the registered result window).
class ResultWindow {
public:
    ResultWindow()
        : window([this](plat::MSG& msg) -> plat::LRESULT {
              // Only WM_APP_CTRLWND_RESULT is recorded, as its wParam and lParam pair; other
              // messages are ignored.
              if (msg.message == WM_APP_CTRLWND_RESULT) {
                  pairs.emplace_back(msg.wParam, msg.lParam);
              }
              return 0;
          })
    {
    }
    plat::HWND Hwnd() const { return window.GetSafeHwnd(); }
    std::vector<std::pair<plat::WPARAM, plat::LPARAM>> pairs;
    // Declared after pairs, so the window is destroyed before the vector its callback writes.
    plat::CFunctionWindow window;
};

} // namespace fakes

namespace fakes {

// The modal dialogs: each Run is recorded; `during` runs inside it, as the
// messages a modal loop serves would.
class FakeDialogs : public shell::IDialogs {
public:
    // Records type and raise, marks type as running so IsRunning is true inside the callback, and
    // returns the result set for the type.
    int Run(int type, plat::HWND owner, bool raise, bool tetheringStart) override
    {
        runs.push_back(type);
        raised.push_back(raise);
        running = type;
        if (during) {
            // during is copied and cleared before the call, so a Run started from inside the
            // callback does not run it again, and the copy keeps the callable alive while it runs.
            auto call = during;
            during = nullptr;
            call(type);
        }
        // running goes back to -1 only after the callback returns.
        running = -1;
        // 0 when no result is set for the type; count keeps operator[] from inserting an entry.
        return results.count(type) ? results[type] : 0;
    }
    // Compares with the single type stored in running.
    bool IsRunning(int type) const override { return running == type; }
    void BringToFront(int type) override { fronted.push_back(type); }
    // Cancel only records the type; an active Run still returns normally.
    void Cancel(int type) override { cancelled.push_back(type); }
    void ShowVersion() override { ++versions; }
    bool IsRemoteViewerRunning() const override { return false; }
    void RaiseRemoteViewer() override {}

    std::vector<int> runs;
    std::vector<bool> raised;
    std::vector<int> fronted;
    std::vector<int> cancelled;
    std::map<int, int> results;
    std::function<void(int)> during;
    int running = -1;
    int versions = 0;
};

} // namespace fakes
