#include "service/ServiceCleanup.h"

#include "elev/Lumatra_ElevCom.h"
#include "platform/Accounts.h"
#include "platform/Paths.h"
#include "platform/PrivateProfile.h"
#include "service/ChannelListener.h"
#include "service/BackendFactory.h"
#include "service/ServiceStore.h"
#include "service/WirelessCtrl.h"
#include "shell/Trace.h"
#include "store/DataBase.h"
#include "store/DataValue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QRegularExpression>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {
// How long the clean-up waits for one user's lumatra to end.
constexpr int kStopProgramWaitMs = 60000;
// How much of its output is kept for the log.
constexpr qsizetype kStopOutputKept = 2048;

// How long the clean-up waits for a user's lumatra to end after SIGTERM.
constexpr int kEndProgramWaitMs = 15000;

// Whether the process runs on this system: under a relocated root (a
// simulated system) only the processes started with the same root are its
// own, so that the clean-up of one simulated system never ends the program
// of another one on the same machine.
bool OnThisSystem(const QString& pid)
{
    if (!plat::IsRootRelocated()) {
        return true;
    }
    QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environment.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray own = "LUMATRA_ROOT=" + qgetenv("LUMATRA_ROOT");
    return environment.readAll().split('\0').contains(own);
}

// The processes of the user (uid) on this system whose first argument names
// the program.
QList<pid_t> UserProgramPids(uint32_t uid, const QString& programName)
{
    QList<pid_t> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number || pid == ::getpid()) {
            continue;
        }
        struct stat info {};
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + entry).constData(), &info) != 0 ||
            info.st_uid != uid) {
            continue;
        }
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!cmdline.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray first = cmdline.read(4096).split('\0').value(0);
        if (QFileInfo(QFile::decodeName(first)).fileName() == programName && OnThisSystem(entry)) {
            pids << pid;
        }
    }
    return pids;
}

// Whether the process still runs (an ended one its parent has not yet
// collected does not).
bool IsRunning(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.read(512);
    const qsizetype name = line.lastIndexOf(')');
    return name >= 0 && line.size() > name + 2 && line.at(name + 2) != 'Z';
}

// Starts lumatra /STOP as the user (uid) and waits for it to end.
bool RunStopAs(const QString& program, const QString& user, uint32_t uid)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments({QStringLiteral("/STOP")});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("USER"), user);
    environment.insert(QStringLiteral("LOGNAME"), user);
    process.setProcessEnvironment(environment);
    if (uid != ::geteuid()) {
        svc::UserAccount account;
        if (!svc::LookupUserAccount(uid, &account)) {
            return false;
        }
        const gid_t gid = account.gid;
        const std::vector<gid_t> groups = account.groups;
        environment.insert(QStringLiteral("HOME"), account.home);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), plat::SystemPath(QStringLiteral("/run/user/%1").arg(uid)));
        process.setProcessEnvironment(environment);
        // In the child, before the program runs: become the user (only
        // plain system calls here, the groups were looked up before).
        process.setChildProcessModifier([uid, gid, groups] {
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
                ::_exit(127);
            }
        });
    }
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted()) {
        return false;
    }
    const bool ended = process.waitForFinished(kStopProgramWaitMs);
    // What the program said, for the log of an uninstall that left it running.
    const QByteArray said = process.readAll().right(kStopOutputKept).trimmed();
    LTRACE("CServiceCleanup /STOP as %s: %s, exit code %d%s%s\n", qUtf8Printable(user),
           ended ? "ended" : "did not end in time", process.exitCode(), said.isEmpty() ? "" : ", output: ",
           said.constData());
    const int left = CServiceCleanup::EndUserPrograms(uid, QFileInfo(program).fileName(), kEndProgramWaitMs);
    LTRACE("CServiceCleanup lumatra of %s still running after the stop: %d\n", qUtf8Printable(user), left);
    return true;
}
} // namespace

CServiceCleanup::CServiceCleanup(Hooks hooks) : m_hooks(std::move(hooks)) {}

int CServiceCleanup::EndUserPrograms(uint32_t uid, const QString& programName, int waitMs)
{
    QList<pid_t> running = UserProgramPids(uid, programName);
    for (const pid_t pid : running) {
        ::kill(pid, SIGTERM);
    }
    QElapsedTimer waited;
    waited.start();
    while (!running.isEmpty()) {
        running.removeIf([](pid_t pid) { return !IsRunning(pid); });
        if (running.isEmpty() || waited.elapsed() >= waitMs) {
            break;
        }
        QThread::msleep(50);
    }
    return static_cast<int>(running.size());
}

void CServiceCleanup::Run()
{
    // 1. Tell every lumatra started from now on to end at once.
    svc::WriteServiceDWord(svc::kValueStop, 1);
    // 2. Ask the running ones to end, as the users of every logged-on
    //    session (one in the background runs lumatra too).
    plat::IAccounts& accounts = plat::Accounts();
    QStringList users;
    if (accounts.LoggedOnUsers(&users)) {
        users.removeDuplicates();
        for (const QString& user : users) {
            uint32_t uid = 0;
            if (accounts.LookupName(user, &uid) == plat::AccountLookup::Found && m_hooks.stopUserProgram) {
                const bool ran = m_hooks.stopUserProgram(user, uid);
                LTRACE("CServiceCleanup /STOP for %s: %s\n", qUtf8Printable(user), ran ? "done" : "not run");
            }
        }
    }
    // 3. The profiles' shares.
    for (const QString& name : ProfileShareNames()) {
        if (m_hooks.removeShare) {
            m_hooks.removeShare(name);
        }
    }
    // 4. The access point's and the tethering profiles.
    if (m_hooks.deleteWirelessProfiles) {
        m_hooks.deleteWirelessProfiles();
    }
}

QStringList CServiceCleanup::ProfileShareNames()
{
    QStringList names;
    const QString file = CSettingsFile::Path();
    CEnumProfile profiles(false);
    QString section;
    while (profiles.NextKey(&section)) {
        const QString name =
            plat::CPrivateProfile::GetString(file, section, QStringLiteral("PC_FolderName"), QString());
        if (IsOwnShareName(name)) {
            names << name;
        } else if (!name.isEmpty()) {
            LTRACE("CServiceCleanup skipped a share name of a foreign form\n");
        }
    }
    return names;
}

QString CServiceCleanup::MainProgramPath(const QString& serviceDir)
{
    const QString dir = QDir::cleanPath(serviceDir);
    const QString installedServiceDir = QStringLiteral("/" LUMATRA_INSTALLED_SBINDIR);
    if (dir.endsWith(installedServiceDir)) {
        return dir.chopped(installedServiceDir.size()) + QStringLiteral("/" LUMATRA_INSTALLED_BINDIR "/lumatra");
    }
    return dir + QStringLiteral("/lumatra");
}

bool CServiceCleanup::IsOwnShareName(const QString& name)
{
    static const QRegularExpression form(QStringLiteral(
        "^LUMATRA_[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return form.match(name).hasMatch();
}

CServiceCleanup::Hooks CServiceCleanup::PlatformHooks(const QString& programDir, uint16_t osId)
{
    Hooks hooks;
    const QString program = MainProgramPath(programDir);
    hooks.stopUserProgram = [program](const QString& user, uint32_t uid) { return RunStopAs(program, user, uid); };
    hooks.removeShare = [](const QString& name) {
        const uint32_t status = elev::RemoveLumatraShare(name);
        LTRACE("CServiceCleanup RemoveLumatraShare %s <%u>\n", qUtf8Printable(name), status);
        return status == 0;
    };
    hooks.deleteWirelessProfiles = [osId] {
        const std::unique_ptr<CWirelessCtrl> controller = CWirelessCtrl::CreateForPlatform();
        if (controller->Initialize(osId) == svc::LUMATRA_SERVICE_RESULT_SUCCESS) {
            controller->DeleteAccessPointProfile();
        }
        controller->Shutdown();
        if (std::unique_ptr<IWifiHelper> helper = svc::MakeWifiHelper()) {
            helper->DeleteProfile();
        }
    };
    return hooks;
}
