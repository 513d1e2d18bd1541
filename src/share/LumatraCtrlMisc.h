#pragma once

// The share manager: owns the share server on a worker thread of its own and
// hands it one command at a time. The setup wizard and the control window
// start the server (which may ask the user for consent once per run), the
// initial setting creates the share of a new profile, and the control window
// deletes the share of a deleted profile or of an abandoned setup.
//
// The server is used on the worker thread only; callers on any thread are
// served one after the other. A command handed over while no worker runs,
// or whose worker ends before it is done, fails at once.

#include "platform/Message.h"
#include "share/ShareManager.h"
#include "share/ShareServerSource.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class CLumatraCtrlMisc : public IShareManager {
public:
    // The commands handed to the worker thread.
    enum Command { CMD_NONE = 0, CMD_CHECK = 1, CMD_CREATE = 2, CMD_ADD_USER = 3, CMD_DELETE = 4 };

    explicit CLumatraCtrlMisc(std::unique_ptr<IShareServerSource> source);
    // Stops the worker thread (it releases the server) and waits for it.
    ~CLumatraCtrlMisc() override;

    // Starts the server unless it runs (owner: the window the consent prompt
    // belongs to) and waits until it runs or failed: 0, 0x85000001 (not made,
    // e.g. the user declined), 0x85000002 (blocked by policy), 0x85000003 (it
    // runs without the rights it needs) or 0x80000002 (no thread). A failed
    // start may be tried again.
    ResultCode StartServer(plat::HWND owner);
    // True when the server runs, when the program has administrator rights,
    // or when starting the server would not ask the user.
    bool IsElevationReady();
    // Creates the share of the profile being set up, from the setup values of
    // the store (share name, folder, user name), after removing the profiles
    // (and shares) of the same phone and the orphaned ones. 0, 0x84000001
    // (failed, or no server) or 0x84000002 (the name is shared for another
    // folder). Records a share it made as the setup's created share.
    ResultCode CreateShare() override;
    // Deletes a share by name: 0, or 0x84000001 (no server, empty name, or
    // the server failed).
    ResultCode DeleteShare(const QString& shareName);

    // Hands one command to the worker thread and waits for it; returns the
    // server method's HRESULT (E_FAIL when no worker runs).
    int32_t ExecuteCommand(int command);

    // The process's share manager (start-up sets it; null when there is none).
    static CLumatraCtrlMisc* Instance();
    static void SetInstance(CLumatraCtrlMisc* manager);

private:
    void ThreadMain(plat::HWND owner);
    void RunCommand(ILumatra_ElevCom& server, int command);
    void RemoveProfilesOfSetupPhone();
    void FinishStart(ResultCode result);
    bool IsServerRunning();

    std::unique_ptr<IShareServerSource> m_source;
    std::thread m_thread;

    // Guards the state below; the parameters and results belong to the caller
    // that holds the call lock, and to the worker while it runs his command.
    std::mutex m_commandLock;
    std::condition_variable m_changed;
    bool m_bServerRunning = false; // the server exists on the worker thread
    bool m_bReady = false;         // it was made once and accepted Init
    bool m_bStop = false;
    int64_t m_nStartResult = -1;
    int m_nCommand = CMD_NONE;
    QString m_bstrShareName;
    QString m_bstrPath;
    QString m_bstrUserName;
    QString m_bstrDescription;
    uint32_t m_dwResult = 0;
    int32_t m_hrLast = 0;

    std::recursive_mutex m_callLock; // one caller (and its parameters) at a time
};
