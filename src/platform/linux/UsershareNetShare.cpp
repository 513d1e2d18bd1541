#include "platform/linux/UsershareNetShare.h"

#include "platform/linux/FolderAcl.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat::linuxbackend {

namespace {

// A `net` run that takes longer than this is stopped and counts as failed.
constexpr int kNetTimeoutMs = 60000;

const QString kUserSidPrefix = QStringLiteral("S-1-22-1-");
// How `net usershare info` names a local user whose identity it could look
// up: the domain, the winbind separator (a backslash unless configured) and the
// account name.
const QString kUnixUserDomain = QStringLiteral("Unix User");

uint32_t StatusOfErrno(int error)
{
    switch (error) {
    case 0:
        return SHARE_STATUS_OK;
    case EPERM:
    case EACCES:
        return SHARE_STATUS_ACCESS_DENIED;
    case ENOTSUP:
        return SHARE_STATUS_NOT_SUPPORTED;
    default:
        return SHARE_STATUS_FAILED;
    }
}

// The user's primary group and every group he belongs to.
bool LookupAccount(uint32_t uid, uint32_t* gid, std::vector<uint32_t>* groups)
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return false;
    }
    int count = 64;
    std::vector<gid_t> list(static_cast<size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, list.data(), &count) < 0) {
        list.resize(static_cast<size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, list.data(), &count) < 0) {
            return false;
        }
    }
    list.resize(static_cast<size_t>(count));
    *gid = found->pw_gid;
    groups->assign(list.begin(), list.end());
    return true;
}

// The group of Samba's usershare folder when lending it is safe: a real
// folder of root's, sticky (nobody removes another's share there), that
// everyone may not write, and whose group is not root's own.
std::optional<uint32_t> ShareMakersGroup(const QString& folder)
{
    struct stat info {};
    if (folder.isEmpty() || ::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != 0 || (info.st_mode & S_ISVTX) == 0 || (info.st_mode & S_IWOTH) != 0 || info.st_gid == 0) {
        return std::nullopt;
    }
    return info.st_gid;
}

// The user of a name, as the system's accounts know it.
std::optional<uint32_t> UidOfName(const QString& name)
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (name.isEmpty() || ::getpwnam_r(name.toUtf8().constData(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        !found) {
        return std::nullopt;
    }
    return found->pw_uid;
}

// The user one access-list entry gives full control, in either form the
// listing uses: "S-1-22-1-<uid>:F" when the name could not be looked up,
// "Unix User\<name>:F" when it could. Any other entry (a group, a domain
// account, a lesser right) names no single local user.
std::optional<uint32_t> FullControlUser(const QString& entry)
{
    if (!entry.endsWith(QLatin1String(":F"))) {
        return std::nullopt;
    }
    const QString principal = entry.chopped(2);
    if (principal.startsWith(kUserSidPrefix)) {
        bool ok = false;
        const uint32_t uid = principal.mid(kUserSidPrefix.size()).toUInt(&ok);
        return ok ? std::optional<uint32_t>(uid) : std::nullopt;
    }
    if (principal.startsWith(kUnixUserDomain) && principal.size() > kUnixUserDomain.size() + 1) {
        return UidOfName(principal.mid(kUnixUserDomain.size() + 1));
    }
    return std::nullopt;
}

} // namespace

CUsershareNetShare::CUsershareNetShare()
    : m_netProgram(QStandardPaths::findExecutable(QStringLiteral("net"))),
      m_configFile(qEnvironmentVariable("LUMATRA_SMB_CONF"))
{
    if (!m_configFile.isEmpty()) {
        m_configArguments = {QStringLiteral("--configfile=") + m_configFile};
    }
}

bool CUsershareNetShare::MakeSharesAs(uint32_t uid)
{
    Account account;
    if (!LookupAccount(uid, &account.gid, &account.groups)) {
        return false;
    }
    account.uid = uid;
    const std::optional<uint32_t> makers = ShareMakersGroup(UsershareFolder());
    if (makers && std::find(account.groups.begin(), account.groups.end(), *makers) == account.groups.end()) {
        account.groups.push_back(*makers);
    }
    m_addAs = account;
    return true;
}

QString CUsershareNetShare::UsershareFolder() const
{
    const QString testparm = QStandardPaths::findExecutable(QStringLiteral("testparm"));
    if (testparm.isEmpty()) {
        return {};
    }
    QStringList arguments{QStringLiteral("--suppress-prompt"), QStringLiteral("--parameter-name=usershare path")};
    if (!m_configFile.isEmpty()) {
        arguments << m_configFile;
    }
    const RunResult run = Run(testparm, arguments, nullptr);
    const QString folder = run.output.trimmed();
    return run.exitCode == 0 && QDir::isAbsolutePath(folder) && !folder.contains(QLatin1Char('\n')) ? folder
                                                                                                     : QString();
}

CUsershareNetShare::RunResult CUsershareNetShare::RunNet(const QStringList& usershareArguments,
                                                         const Account* account) const
{
    if (m_netProgram.isEmpty()) {
        return {};
    }
    return Run(m_netProgram, m_configArguments + QStringList{QStringLiteral("usershare")} + usershareArguments,
               account);
}

CUsershareNetShare::RunResult CUsershareNetShare::Run(const QString& program, const QStringList& arguments,
                                                      const Account* account)
{
    RunResult run;
    QProcess net;
    net.setProgram(program);
    net.setArguments(arguments);
    net.setStandardInputFile(QProcess::nullDevice());
    if (account) {
        // In the child, before the program runs: become the account (only
        // plain system calls here; everything was looked up before).
        const std::vector<gid_t> groups(account->groups.begin(), account->groups.end());
        const gid_t gid = account->gid;
        const uid_t uid = account->uid;
        net.setChildProcessModifier([groups, gid, uid] {
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                ::setresuid(uid, uid, uid) != 0) {
                ::_exit(126);
            }
        });
    }
    net.start();
    if (!net.waitForStarted(kNetTimeoutMs)) {
        return run;
    }
    run.started = true;
    if (!net.waitForFinished(kNetTimeoutMs)) {
        net.kill();
        net.waitForFinished(kNetTimeoutMs);
        return run;
    }
    run.exitCode = net.exitStatus() == QProcess::NormalExit ? net.exitCode() : -1;
    run.output = QString::fromUtf8(net.readAllStandardOutput());
    run.errors = QString::fromUtf8(net.readAllStandardError());
    return run;
}

uint32_t CUsershareNetShare::StatusOfFailure(const RunResult& run)
{
    if (!run.started) {
        return SHARE_STATUS_NOT_SUPPORTED;
    }
    if (run.errors.contains(QLatin1String("usershares are currently disabled"))) {
        return SHARE_STATUS_NOT_SUPPORTED;
    }
    if (run.errors.contains(QLatin1String("ermission")) ||
        run.errors.contains(QLatin1String("restricted to only sharing directories we own"))) {
        return SHARE_STATUS_ACCESS_DENIED;
    }
    return SHARE_STATUS_FAILED;
}

// `net` reads its own options from anywhere on its command line, and `info`
// takes wildcards: a name, path or remark that could be read as either is
// refused before it reaches the command.
bool CUsershareNetShare::IsSafeArgument(const QString& text)
{
    static const QRegularExpression unsafe(QStringLiteral("^-|[*?\\[\\]\\x00-\\x1f]"));
    return !text.isEmpty() && !unsafe.match(text).hasMatch();
}

bool CUsershareNetShare::MayPublish()
{
    const RunResult run = RunNet({QStringLiteral("list")});
    return run.started && run.exitCode == 0;
}

uint32_t CUsershareNetShare::Add(const CNetShareInfo& share)
{
    if (!share.hasUser || !IsSafeArgument(share.name) || !IsSafeArgument(share.path) ||
        !(share.remark.isEmpty() || IsSafeArgument(share.remark))) {
        return SHARE_STATUS_INVALID_PARAMETER;
    }
    // `net usershare add` replaces a share of the same name: look first.
    const uint32_t existing = GetInfo(share.name, nullptr);
    if (existing == SHARE_STATUS_OK) {
        return SHARE_STATUS_DUPLICATE_SHARE;
    }
    if (existing != SHARE_STATUS_NAME_NOT_FOUND) {
        return existing;
    }
    const QString acl = kUserSidPrefix + QString::number(share.userUid) + QStringLiteral(":F");
    const RunResult run = RunNet({QStringLiteral("add"), share.name, share.path, share.remark, acl,
                                  QStringLiteral("guest_ok=n")},
                                 m_addAs ? &*m_addAs : nullptr);
    return run.exitCode == 0 ? SHARE_STATUS_OK : StatusOfFailure(run);
}

uint32_t CUsershareNetShare::GetInfo(const QString& name, CNetShareInfo* share)
{
    if (!IsSafeArgument(name)) {
        return SHARE_STATUS_INVALID_PARAMETER;
    }
    const RunResult run = RunNet({QStringLiteral("info"), QStringLiteral("--long"), name});
    if (run.exitCode != 0) {
        return StatusOfFailure(run);
    }
    CNetShareInfo parsed;
    if (!ParseInfo(run.output, &parsed) || parsed.name.compare(name, Qt::CaseInsensitive) != 0) {
        return SHARE_STATUS_NAME_NOT_FOUND;
    }
    if (share) {
        *share = parsed;
    }
    return SHARE_STATUS_OK;
}

uint32_t CUsershareNetShare::Delete(const QString& name)
{
    const uint32_t existing = GetInfo(name, nullptr);
    if (existing != SHARE_STATUS_OK) {
        return existing;
    }
    const RunResult run = RunNet({QStringLiteral("delete"), name});
    return run.exitCode == 0 ? SHARE_STATUS_OK : StatusOfFailure(run);
}

uint32_t CUsershareNetShare::GrantFolderAccess(int directoryFd, uint32_t uid)
{
    const int error = AddUserToFolderAcl(directoryFd, uid);
    // Without access lists the owner's own bits are what the user has.
    return StatusOfErrno(error == ENOTSUP ? 0 : error);
}

uint32_t CUsershareNetShare::RevokeFolderAccess(int directoryFd, uint32_t uid)
{
    const int error = RemoveUserFromFolderAcl(directoryFd, uid);
    return StatusOfErrno(error == ENOTSUP ? 0 : error);
}

// "[name]" followed by "key=value" lines; the access list is "who:right,"
// for each entry, who being a SID or a looked-up "DOMAIN\name".
bool CUsershareNetShare::ParseInfo(const QString& text, CNetShareInfo* share)
{
    bool inSection = false;
    bool guests = false;
    for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            if (inSection) {
                break; // only the first share
            }
            inSection = true;
            share->name = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inSection || eq <= 0) {
            continue;
        }
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (key == QLatin1String("path")) {
            share->path = value;
        } else if (key == QLatin1String("comment")) {
            share->remark = value;
        } else if (key == QLatin1String("usershare_acl")) {
            const QStringList entries = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
            const std::optional<uint32_t> uid =
                entries.size() == 1 ? FullControlUser(entries[0]) : std::nullopt;
            share->hasUser = uid.has_value();
            share->userUid = uid.value_or(0);
        } else if (key == QLatin1String("guest_ok")) {
            guests = value != QLatin1String("n");
        }
    }
    if (guests) {
        share->hasUser = false; // it admits more than its one user
        share->userUid = 0;
    }
    return inSection && !share->name.isEmpty();
}

} // namespace plat::linuxbackend
