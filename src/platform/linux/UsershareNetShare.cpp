#include "platform/linux/UsershareNetShare.h"

#include "platform/linux/FolderAcl.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>

namespace plat::linuxbackend {

namespace {

// A `net` run that takes longer than this is stopped and counts as failed.
constexpr int kNetTimeoutMs = 60000;

const QString kUserSidPrefix = QStringLiteral("S-1-22-1-");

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

} // namespace

CUsershareNetShare::CUsershareNetShare()
    : m_netProgram(QStandardPaths::findExecutable(QStringLiteral("net")))
{
    const QString config = qEnvironmentVariable("LUMATRA_SMB_CONF");
    if (!config.isEmpty()) {
        m_configArguments = {QStringLiteral("--configfile=") + config};
    }
}

CUsershareNetShare::RunResult CUsershareNetShare::RunNet(const QStringList& usershareArguments) const
{
    RunResult run;
    if (m_netProgram.isEmpty()) {
        return run;
    }
    QProcess net;
    net.setProgram(m_netProgram);
    net.setArguments(m_configArguments + QStringList{QStringLiteral("usershare")} + usershareArguments);
    net.setStandardInputFile(QProcess::nullDevice());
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
                                  QStringLiteral("guest_ok=n")});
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

// "[name]" followed by "key=value" lines; the access list is
// "SID:F," for each entry.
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
            bool ok = false;
            uint32_t uid = 0;
            if (entries.size() == 1 && entries[0].startsWith(kUserSidPrefix) &&
                entries[0].endsWith(QLatin1String(":F"))) {
                uid = entries[0].mid(kUserSidPrefix.size(), entries[0].size() - kUserSidPrefix.size() - 2).toUInt(&ok);
            }
            share->hasUser = ok;
            share->userUid = ok ? uid : 0;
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
