#include "PhoneShareClient.h"

#include "platform/Accounts.h"
#include "platform/NetShare.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

constexpr int kSmbRunLimitMs = 120000;

// Replaces the file at target with a copy of source (through a temporary
// file beside it, so a failed copy leaves the old file as it was).
bool ReplaceFile(const QString& source, const QString& target)
{
    const QString temporary = target + QStringLiteral(".lumatra-part");
    QFile::remove(temporary);
    if (!QFile::copy(source, temporary)) {
        return false;
    }
    QFile::remove(target);
    if (!QFile::rename(temporary, target)) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

// ------------------------------------------------------------ simulated share

class CSimShareClient : public IPhoneShareClient {
public:
    ShareLogin Login(const QString& host, const QString& computerName, const QString& share, const QString& user,
                     const QString& password) override
    {
        m_folder.clear();
        const auto found = FindSimulatedShare(share);
        if (host.isEmpty() || computerName.isEmpty() || !found || !QFileInfo(found->folder).isDir()) {
            return ShareLogin::Unreachable;
        }
        QString owner;
        if (plat::Accounts().LookupUid(found->ownerUid, &owner) != plat::AccountLookup::Found) {
            return ShareLogin::BadCredentials;
        }
        const auto expected = SimulatedUserPassword();
        if (user != owner || !expected || password != *expected) {
            return ShareLogin::BadCredentials;
        }
        m_folder = found->folder;
        return ShareLogin::Ok;
    }

    std::optional<QList<CShareFile>> List() override
    {
        if (m_folder.isEmpty()) {
            return std::nullopt;
        }
        QList<CShareFile> files;
        const QDir dir(m_folder);
        for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
            if (IsPlainFileName(info.fileName())) {
                files.append({info.fileName(), static_cast<uint64_t>(info.size())});
            }
        }
        return files;
    }

    bool Put(const QString& localPath, const QString& name) override
    {
        return !m_folder.isEmpty() && IsPlainFileName(name) && ReplaceFile(localPath, m_folder + QLatin1Char('/') + name);
    }

    bool Get(const QString& name, const QString& localPath) override
    {
        if (m_folder.isEmpty() || !IsPlainFileName(name)) {
            return false;
        }
        const QFileInfo source(m_folder + QLatin1Char('/') + name);
        return source.isFile() && !source.isSymLink() && ReplaceFile(source.filePath(), localPath);
    }

private:
    QString m_folder;
};

// ------------------------------------------------------------ Samba

// One smbclient session for the whole copy against //host/share, logged in
// through an authentication file in a private directory: the session stays
// open from the login to the end, so each file costs one transfer on an open
// connection, as for any other SMB client.
class CSmbShareClient : public IPhoneShareClient {
public:
    explicit CSmbShareClient(uint16_t port) : m_port(port) {}
    ~CSmbShareClient() override { EndSession(); }

    ShareLogin Login(const QString& host, const QString&, const QString& share, const QString& user,
                     const QString& password) override
    {
        EndSession();
        if (host.isEmpty() || share.isEmpty() || host.contains(QLatin1Char('/')) ||
            share.contains(QLatin1Char('/'))) {
            return ShareLogin::Unreachable;
        }
        if (!WriteAuthentication(user, password)) {
            return ShareLogin::BadCredentials;
        }
        QString output;
        if (StartSession(QStringLiteral("//%1/%2").arg(host, share)) && Run(QStringLiteral("ls"), &output)) {
            return ShareLogin::Ok;
        }
        EndSession();
        // What smbclient said tells an unreachable host from a refused login
        // (it never repeats the password).
        qWarning().noquote() << "smbclient:" << output.trimmed().section(QLatin1Char('\n'), -3);
        return output.contains(QLatin1String("NT_STATUS_LOGON_FAILURE")) ||
                       output.contains(QLatin1String("NT_STATUS_ACCESS_DENIED"))
                   ? ShareLogin::BadCredentials
                   : ShareLogin::Unreachable;
    }

    std::optional<QList<CShareFile>> List() override
    {
        QString output;
        if (!Run(QStringLiteral("ls"), &output)) {
            return std::nullopt;
        }
        // "  name    A    1234  Sun Dec 13 05:00:00 2026": attributes without D.
        static const QRegularExpression line(
            QStringLiteral("^  (.+?)\\s+([ADHNRS]+)\\s+(\\d+)\\s+\\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}$"));
        QList<CShareFile> files;
        for (const QString& text : output.split(QLatin1Char('\n'))) {
            const auto match = line.match(text);
            if (!match.hasMatch() || match.captured(2).contains(QLatin1Char('D'))) {
                continue;
            }
            const QString name = match.captured(1);
            if (IsPlainFileName(name)) {
                files.append({name, match.captured(3).toULongLong()});
            }
        }
        std::sort(files.begin(), files.end(), [](const CShareFile& a, const CShareFile& b) { return a.name < b.name; });
        return files;
    }

    bool Put(const QString& localPath, const QString& name) override
    {
        return Transfer(QStringLiteral("put"), localPath, name);
    }

    bool Get(const QString& name, const QString& localPath) override
    {
        return Transfer(QStringLiteral("get"), name, localPath);
    }

private:
    bool WriteAuthentication(const QString& user, const QString& password)
    {
        // The file format has one value a line: a value holding a line break
        // cannot be written.
        auto oneLine = [](const QString& text) {
            return !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'));
        };
        if (!m_private.isValid() || user.isEmpty() || !oneLine(user) || !oneLine(password)) {
            return false;
        }
        QString domain;
        QString name = user;
        if (const qsizetype slash = user.indexOf(QLatin1Char('\\')); slash > 0) {
            domain = user.left(slash);
            name = user.mid(slash + 1);
        }
        m_authFile = m_private.filePath(QStringLiteral("auth"));
        QFile::remove(m_authFile);
        QFile file(m_authFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
            !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            return false;
        }
        QString text = QStringLiteral("username = %1\npassword = %2\n").arg(name, password);
        if (!domain.isEmpty()) {
            text += QStringLiteral("domain = %1\n").arg(domain);
        }
        return file.write(text.toUtf8()) >= 0 && file.flush();
    }

    bool Transfer(const QString& verb, const QString& from, const QString& to)
    {
        const bool put = verb == QLatin1String("put");
        const QString name = put ? to : from;
        const QString local = put ? from : to;
        if (!IsPlainFileName(name) || local.contains(QLatin1Char('"')) || local.contains(QLatin1Char('\n'))) {
            return false;
        }
        // smbclient reports a transfer it made as "putting file ..." or
        // "getting file ..."; anything else (a local file missing, a status
        // of the server) is a failure of this file only.
        QString output;
        return Run(QStringLiteral("%1 \"%2\" \"%3\"").arg(verb, from, to), &output) &&
               output.contains(put ? QLatin1String("putting file ") : QLatin1String("getting file "));
    }

    // Starts smbclient on the service. It reads its commands from standard
    // input, so no name reaches its command line; the input is unbuffered
    // (stdbuf) so that smbclient sees each command as it comes rather than
    // waiting for more input with a command already read ahead.
    bool StartSession(const QString& service)
    {
        QStringList arguments{QStringLiteral("-i0"), QStringLiteral("smbclient"), service,
                              QStringLiteral("-A"), m_authFile, QStringLiteral("-E")};
        if (m_port != 0) {
            arguments << QStringLiteral("-p") << QString::number(m_port);
        }
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(QStringLiteral("stdbuf"), arguments);
        if (!m_process->waitForStarted(kSmbRunLimitMs)) {
            m_process.reset();
            return false;
        }
        // smbclient answers "pwd" with this line: it ends each command's output.
        m_endOfCommand = QStringLiteral("Current directory is %1\\\n")
                             .arg(QString(service).replace(QLatin1Char('/'), QLatin1Char('\\')));
        return true;
    }

    void EndSession()
    {
        if (!m_process) {
            return;
        }
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_process.reset();
    }

    // Runs one command in the session and gives its output. False when the
    // output holds a status of the server, or when the session ended or did
    // not answer in time (the session is then over: later calls fail).
    bool Run(const QString& command, QString* output)
    {
        if (!m_process) {
            return false;
        }
        m_process->write((command + QStringLiteral("\npwd\n")).toUtf8());
        QByteArray received;
        const QByteArray end = m_endOfCommand.toUtf8();
        const QDeadlineTimer deadline(kSmbRunLimitMs);
        // The end is a whole line of its own.
        const QByteArray endLine = QByteArray("\n") + end;
        auto ended = [&] { return received == end || received.endsWith(endLine); };
        while (!ended()) {
            if (m_process->bytesAvailable() == 0 &&
                (m_process->state() != QProcess::Running || !m_process->waitForReadyRead(deadline.remainingTime()))) {
                received += m_process->readAll();
                *output = QString::fromUtf8(received);
                EndSession();
                return false;
            }
            received += m_process->readAll();
        }
        received.chop(end.size());
        *output = QString::fromUtf8(received);
        return !output->contains(QLatin1String("NT_STATUS_"));
    }

    uint16_t m_port;
    QTemporaryDir m_private; // 0700: holds the authentication file
    QString m_authFile;
    std::unique_ptr<QProcess> m_process; // the session's smbclient
    QString m_endOfCommand;
};

} // namespace

bool IsPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('"') || c.unicode() < 0x20 ||
            c.unicode() == 0x7F) {
            return false;
        }
    }
    return true;
}

std::optional<CSimShare> FindSimulatedShare(const QString& shareName)
{
    plat::CNetShareInfo info;
    if (shareName.isEmpty() || plat::CreateNetShare()->GetInfo(shareName, &info) != plat::SHARE_STATUS_OK ||
        !info.hasUser) {
        return std::nullopt;
    }
    return CSimShare{info.path, info.userUid};
}

std::optional<QString> ReadFirstLine(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QString first = QString::fromUtf8(file.readLine(1024));
    return first.endsWith(QLatin1Char('\n')) ? first.chopped(1) : first;
}

std::optional<QString> SimulatedUserPassword()
{
    return ReadFirstLine(qEnvironmentVariable("LUMATRA_SIM_PASSWORD_FILE"));
}

std::unique_ptr<IPhoneShareClient> CreateSimShareClient()
{
    return std::make_unique<CSimShareClient>();
}

std::unique_ptr<IPhoneShareClient> CreateSmbShareClient(uint16_t smbPort)
{
    return std::make_unique<CSmbShareClient>(smbPort);
}
