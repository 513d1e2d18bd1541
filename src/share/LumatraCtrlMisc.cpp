/*
 * Runs the share server on a worker thread and passes it one command at a time. StartServer spawns
 * the worker, which binds and initialises the server, reports the start result through
 * m_nStartResult, then waits on m_changed for a command or a stop. Each caller fills the shared
 * parameters under m_commandLock, and ExecuteCommand hands over the command number and waits for
 * the worker to reset it. m_callLock keeps one caller's parameters, command and result together.
 * It is recursive because CreateShare reaches DeleteShare and ExecuteCommand on the same thread
 * while it already holds the lock.
 */
#include "share/LumatraCtrlMisc.h"

#include "elev/Authority.h"
#include "platform/FolderHandle.h"
#include "shell/Trace.h"
#include "store/DataBase.h"

#include <atomic>
#include <optional>
#include <system_error>

namespace {

// Set by SetInstance and read from any thread. It does not own the manager.
std::atomic<CLumatraCtrlMisc*> g_instance{nullptr};

// The start's result for a server that could not be had.
ResultCode StartFailure(uint32_t bindStatus)
{
    switch (bindStatus) {
    case IShareServerSource::STATUS_BLOCKED_BY_POLICY:
        return CTRLWND_RESULT_ERROR_ELEVATION_POLICY;
    case IShareServerSource::STATUS_NO_AGENT:
        return CTRLWND_RESULT_ERROR_ELEVATION_NO_AGENT;
    default:
        return CTRLWND_RESULT_ERROR_ELEVATION_FAILED;
    }
}

const QString kShareDescription = QStringLiteral("LUMATRA");

// A profile that has to go before the new share is made.
struct CDoomedProfile {
    QString uuid;
    QString shareName;
};

} // namespace

CLumatraCtrlMisc::CLumatraCtrlMisc(std::unique_ptr<IShareServerSource> source) : m_source(std::move(source)) {}

CLumatraCtrlMisc::~CLumatraCtrlMisc()
{
    {
        // m_bStop is set under the lock so the worker's wait predicate cannot miss it. A worker
        // that already ended after a failed start is simply joined.
        std::lock_guard guard(m_commandLock);
        m_bStop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

CLumatraCtrlMisc* CLumatraCtrlMisc::Instance()
{
    return g_instance.load();
}

void CLumatraCtrlMisc::SetInstance(CLumatraCtrlMisc* manager)
{
    g_instance.store(manager);
}

bool CLumatraCtrlMisc::IsServerRunning()
{
    std::lock_guard guard(m_commandLock);
    return m_bServerRunning;
}

ResultCode CLumatraCtrlMisc::StartServer(plat::HWND owner)
{
    // Held for the whole start, so two concurrent starts cannot both spawn a worker.
    std::lock_guard call(m_callLock);
    if (IsServerRunning()) {
        return 0;
    }
    // Assigning a new std::thread to a joinable one would call std::terminate, so a finished
    // worker from a failed start must be joined first.
    if (m_thread.joinable()) {
        m_thread.join(); // the previous start failed; its thread has ended
    }
    {
        std::lock_guard guard(m_commandLock);
        // -1 means no result yet. The wait below ends on FinishStart's value or on the worker's
        // own 0.
        m_nStartResult = -1;
        m_bStop = false;
    }
    try {
        // std::thread's constructor reports a thread that could not be started by throwing
        // std::system_error.
        m_thread = std::thread([this, owner] { ThreadMain(owner); });
    } catch (const std::system_error&) {
        LTRACE("CLumatraCtrlMisc::StartServer _beginthreadex() = NULL\n");
        return CTRLWND_RESULT_ERROR_THREAD;
    }
    std::unique_lock guard(m_commandLock);
    // The predicate ignores spurious wakeups and any notify that carries no start result.
    m_changed.wait(guard, [this] { return m_nStartResult != -1; });
    LTRACE("CLumatraCtrlMisc::StartServer() = 0x%08X\n", static_cast<unsigned>(m_nStartResult));
    return static_cast<ResultCode>(m_nStartResult);
}

void CLumatraCtrlMisc::FinishStart(ResultCode result)
{
    {
        std::lock_guard guard(m_commandLock);
        m_nStartResult = result;
    }
    m_changed.notify_all();
}

void CLumatraCtrlMisc::ThreadMain(plat::HWND owner)
{
    std::unique_ptr<ILumatra_ElevCom> server;
    // The bind happens on the worker, so the server is created, used and released only on this
    // thread.
    const uint32_t bound = m_source->Bind(owner, &server);
    if (bound != 0 || !server) {
        LTRACE("CLumatraCtrlMisc::ThreadMain bind = %u\n", bound);
        FinishStart(StartFailure(bound));
        return;
    }
    if (server->Init(0) != elev::S_OK) {
        server.reset();
        FinishStart(CTRLWND_RESULT_ERROR_ELEVATION_ACCESS);
        return;
    }
    // Running, ready and the 0 result are published under one lock so StartServer never sees a
    // half-set state. m_bReady is never cleared, so IsElevationReady stays true after a stop.
    std::unique_lock guard(m_commandLock);
    m_bServerRunning = true;
    m_bReady = true;
    m_nStartResult = 0;
    m_changed.notify_all();
    while (true) {
        m_changed.wait(guard, [this] { return m_bStop || m_nCommand != CMD_NONE; });
        if (m_bStop) {
            break;
        }
        // The server may take a while: the lock is free meanwhile. The
        // parameters stay as they are, since their caller waits under the
        // call lock.
        const int command = m_nCommand;
        // The command number is copied before unlocking so RunCommand does not read the shared
        // field unlocked.
        guard.unlock();
        RunCommand(*server, command);
        guard.lock();
        // Resetting to CMD_NONE is what releases the waiting ExecuteCommand, which then reads
        // m_hrLast.
        m_nCommand = CMD_NONE;
        m_changed.notify_all();
    }
    // A command handed over meanwhile is not run: its caller sees the end.
    m_bServerRunning = false;
    guard.unlock();
    m_changed.notify_all();
    server.reset();
}

void CLumatraCtrlMisc::RunCommand(ILumatra_ElevCom& server, int command)
{
    switch (command) {
    case CMD_CHECK:
        m_hrLast = server.ShareCheck(m_bstrShareName, m_bstrPath, &m_dwResult);
        break;
    case CMD_CREATE:
        m_hrLast = server.ShareCreate(m_bstrShareName, m_bstrPath, m_bstrDescription, &m_dwResult);
        break;
    case CMD_ADD_USER:
        m_hrLast = server.ShareAddUser(m_bstrPath, m_bstrUserName, &m_dwResult);
        break;
    case CMD_DELETE:
        m_hrLast = server.ShareDelete(m_bstrShareName, &m_dwResult);
        break;
    // An unknown command number leaves m_dwResult as the caller set it and reports E_FAIL.
    default:
        m_hrLast = elev::E_FAIL;
        break;
    }
}

int32_t CLumatraCtrlMisc::ExecuteCommand(int command)
{
    std::lock_guard call(m_callLock);
    std::unique_lock guard(m_commandLock);
    // No worker means no one would ever reset the command, so the call fails before handing it
    // over.
    if (!m_bServerRunning) {
        return elev::E_FAIL;
    }
    m_nCommand = command;
    m_changed.notify_all();
    // The call ends either when the worker has run the command or when the worker has stopped.
    m_changed.wait(guard, [this] { return m_nCommand == CMD_NONE || !m_bServerRunning; });
    if (m_nCommand != CMD_NONE) {
        m_nCommand = CMD_NONE; // the worker ended first
        return elev::E_FAIL;
    }
    return m_hrLast;
}

bool CLumatraCtrlMisc::IsElevationReady()
{
    {
        std::lock_guard guard(m_commandLock);
        if (m_bReady) {
            return true;
        }
    }
    // This fallback runs without m_commandLock, so it does not block the worker.
    return CAuthority::IsMember(CAuthority::ADMINISTRATORS) || !m_source->NeedsConsent();
}

// Each round takes the store lock only to find one matching profile and copy its UUID and share
// name. The lock is released before DeleteShare, which waits on the worker. The share is deleted
// before the profile is removed and the profiles are saved.
void CLumatraCtrlMisc::RemoveProfilesOfSetupPhone()
{
    CDataBase* store = CDataBase::Instance();
    const uint64_t phone = store->GetAppData().m_qwPhoneAddress.Get();
    // Each round removes one profile; the store cannot hold more than this.
    for (int round = 0; round <= kMaxProfiles * 2; ++round) {
        std::optional<CDoomedProfile> doomed;
        {
            std::lock_guard guard(store->GetLock());
            for (int64_t i = 0; i < store->GetProfileCount(); ++i) {
                CDataSetProfile* profile = store->GetProfile(i);
                // A profile is removed when it is orphaned or belongs to the phone address stored
                // in the app data. Null entries are skipped.
                if (profile && (profile->IsOrphaned() || profile->SP_BluetoothMacAddr.Get() == phone)) {
                    doomed = CDoomedProfile{profile->UUID.Get(), profile->PC_FolderName.Get()};
                    break;
                }
            }
        }
        if (!doomed) {
            return;
        }
        LTRACE("CLumatraCtrlMisc::CreateShare removes profile<%s>\n", qUtf8Printable(doomed->uuid));
        // The result is not checked: the profile is removed even when the share delete fails, or
        // when the name is empty and no command runs.
        DeleteShare(doomed->shareName);
        store->RemoveProfileByUUID(doomed->uuid);
        store->SaveProfiles();
    }
}

ResultCode CLumatraCtrlMisc::CreateShare()
{
    std::lock_guard call(m_callLock);
    CDataBase* store = CDataBase::Instance();
    if (!IsServerRunning() || store == nullptr) {
        return CTRLWND_RESULT_ERROR_SHARE_FAILED;
    }
    // This runs with m_callLock held. Its nested DeleteShare calls re-lock the recursive mutex and
    // overwrite m_bstrShareName, so the parameters are set only afterwards.
    RemoveProfilesOfSetupPhone();
    const QString shareName = store->GetLinkData().m_strFolderName.Get();
    {
        std::lock_guard guard(m_commandLock);
        // m_dwResult is cleared so the CHECK result is read fresh rather than left over from an
        // earlier command.
        m_dwResult = 0;
        m_bstrShareName = shareName;
        // The server takes only canonical paths; the profile keeps the path
        // as the user chose it.
        m_bstrPath = plat::CanonicalFolderPath(store->GetLinkData().m_strFolderPath.Get());
        m_bstrUserName = store->GetAppData().m_strUserName.Get();
        m_bstrDescription = kShareDescription;
    }
    if (ExecuteCommand(CMD_CHECK) != elev::S_OK) {
        // A failed check is told apart by the status the server wrote into m_dwResult.
        if (m_dwResult == plat::SHARE_STATUS_ALREADY_EXISTS) {
            LTRACE("CLumatraCtrlMisc::CreateShare CTRLWND_RESULT_ERROR_SHARE_ALREADY_USED\n");
            return CTRLWND_RESULT_ERROR_SHARE_ALREADY_USED;
        }
        LTRACE("CLumatraCtrlMisc::ShareCheck CTRLWND_RESULT_ERROR_SHARE_FAILED\n");
        return CTRLWND_RESULT_ERROR_SHARE_FAILED;
    }
    // A status of 0 means no share has this name yet. Only then is the share created and recorded
    // as the setup's created share.
    if (m_dwResult == 0) {
        if (ExecuteCommand(CMD_CREATE) != elev::S_OK) {
            LTRACE("CLumatraCtrlMisc::ShareCreate CTRLWND_RESULT_ERROR_SHARE_FAILED\n");
            return CTRLWND_RESULT_ERROR_SHARE_FAILED;
        }
        store->GetAppData().m_strCreatedShare.Set(shareName);
    }
    // 183: the share exists for this very folder and is used as it is.
    if (ExecuteCommand(CMD_ADD_USER) != elev::S_OK) {
        LTRACE("CLumatraCtrlMisc::ShareAddUser CTRLWND_RESULT_ERROR_SHARE_FAILED\n");
        return CTRLWND_RESULT_ERROR_SHARE_FAILED;
    }
    return 0;
}

ResultCode CLumatraCtrlMisc::DeleteShare(const QString& shareName)
{
    std::lock_guard call(m_callLock);
    if (!IsServerRunning() || shareName.isEmpty()) {
        return CTRLWND_RESULT_ERROR_SHARE_FAILED;
    }
    {
        std::lock_guard guard(m_commandLock);
        m_bstrShareName = shareName;
        m_dwResult = 0;
    }
    // Every non-S_OK HRESULT collapses to the single share-failed code.
    return ExecuteCommand(CMD_DELETE) == elev::S_OK ? 0 : CTRLWND_RESULT_ERROR_SHARE_FAILED;
}
