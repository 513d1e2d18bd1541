// The single-instance locks and the command channel: flock(2) lock files and a
// Unix-domain stream socket whose peers are checked with SO_PEERCRED.
#include "platform/SingleInstance.h"

#include "platform/Paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace plat {

namespace {

// How long a second start waits for the running instance's answer: enough
// for an instance busy with its start-up, never for ever.
constexpr int kAnswerWaitMs = 10000;
const QByteArray kAnswer = "OK\n";

QString Failure(const QString& what, const QString& path)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Makes the parents of a path (mode 0755) when they are missing.
bool MakeParents(const QString& path)
{
    const QString parent = QFileInfo(path).absolutePath();
    return QDir().mkpath(parent);
}

// The directory exists, is a real directory (not a link), belongs to the
// effective user and nobody else may enter it.
bool IsPrivateDir(const QByteArray& dir)
{
    struct stat info {};
    if (::lstat(dir.constData(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool EnsurePrivateDir(const QString& directory)
{
    const QByteArray dir = QFile::encodeName(directory);
    if (!MakeParents(directory)) {
        return false;
    }
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return IsPrivateDir(dir);
}

// A runtime directory as the desktop conventions want it: a real directory
// (not a link) of the effective user with mode 0700 exactly.
bool IsRuntimeDir(const QByteArray& dir)
{
    struct stat info {};
    if (::lstat(dir.constData(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

// Makes the runtime directory (its parents too when asked) or accepts an
// existing one that is already private; a directory someone else made or
// opened up is never taken over.
bool EnsureRuntimeDir(const QString& directory, bool makeParents)
{
    const QByteArray dir = QFile::encodeName(directory);
    if (makeParents && !MakeParents(directory)) {
        return false;
    }
    if (::mkdir(dir.constData(), 0700) == 0) {
        // The creation mask may have taken bits away; the mode must be 0700.
        if (::chmod(dir.constData(), 0700) != 0) {
            return false;
        }
    } else if (errno != EEXIST) {
        return false;
    }
    return IsRuntimeDir(dir);
}

bool FillAddress(const QString& path, sockaddr_un& address)
{
    const QByteArray name = QFile::encodeName(path);
    if (name.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) {
        return false;
    }
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    return true;
}

bool PeerUid(int fd, uid_t& uid)
{
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    uid = credentials.uid;
    return true;
}

InstanceLock LockFile(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return InstanceLock::Acquired;
    }
    return errno == EWOULDBLOCK ? InstanceLock::HeldElsewhere : InstanceLock::Failed;
}

// One accepted connection: reads a single "CMD <n>\n" line, with a bound on
// its size and on the time the peer may take.
class CCommandConnection : public QObject {
public:
    CCommandConnection(int fd, std::function<void(int)> onCommand)
        : m_fd(fd), m_onCommand(std::move(onCommand)), m_notifier(fd, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });
        QTimer::singleShot(2000, this, [this] { Finish(); });
    }
    ~CCommandConnection() override { ::close(m_fd); }

private:
    void OnReadable()
    {
        char buffer[kMaxInstanceCommandBytes];
        const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        if (got > 0 && m_data.size() + got <= kMaxInstanceCommandBytes) {
            m_data.append(buffer, got);
            if (!m_data.endsWith('\n')) {
                return;
            }
            int command = 0;
            if (ParseInstanceCommand(m_data, &command)) {
                // Answered first: the sender may end as soon as it knows.
                ::send(m_fd, kAnswer.constData(), static_cast<size_t>(kAnswer.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                m_onCommand(command);
            }
        }
        Finish();
    }
    void Finish()
    {
        m_notifier.setEnabled(false);
        deleteLater();
    }

    int m_fd;
    std::function<void(int)> m_onCommand;
    QSocketNotifier m_notifier;
    QByteArray m_data;
};

class CUserInstance : public IUserInstance {
public:
    explicit CUserInstance(QString directory) : m_dir(std::move(directory)) {}
    ~CUserInstance() override
    {
        m_notifier.reset();
        if (m_listenFd >= 0) {
            ::close(m_listenFd);
            ::unlink(QFile::encodeName(SocketPath()).constData());
        }
        if (m_lockFd >= 0) {
            ::close(m_lockFd);
        }
    }

    InstanceLock Acquire() override
    {
        if (m_lockFd >= 0) {
            return InstanceLock::Acquired;
        }
        m_failure.clear();
        if (m_dir.isEmpty()) {
            m_failure = QStringLiteral("no private runtime directory");
            return InstanceLock::Failed;
        }
        if (!EnsurePrivateDir(m_dir)) {
            m_failure = QStringLiteral("instance directory %1 is not a private directory of this user").arg(m_dir);
            return InstanceLock::Failed;
        }
        const QString lockName = m_dir + QStringLiteral("/instance.lock");
        const QByteArray lockPath = QFile::encodeName(lockName);
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            m_failure = Failure(QStringLiteral("cannot open"), lockName);
            return InstanceLock::Failed;
        }
        const InstanceLock state = LockFile(fd);
        if (state == InstanceLock::Acquired) {
            m_lockFd = fd;
        } else {
            if (state == InstanceLock::Failed) {
                m_failure = Failure(QStringLiteral("cannot lock"), lockName);
            }
            ::close(fd);
        }
        return state;
    }

    QString FailureText() const override { return m_failure; }

    bool SendCommand(int command) override
    {
        if (!IsPrivateDir(QFile::encodeName(m_dir))) {
            return false;
        }
        sockaddr_un address;
        if (!FillAddress(SocketPath(), address)) {
            return false;
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        bool sent = false;
        uid_t peer = 0;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && PeerUid(fd, peer) &&
            peer == ::geteuid()) {
            const QByteArray line = "CMD " + QByteArray::number(command) + '\n';
            sent = ::send(fd, line.constData(), static_cast<size_t>(line.size()), MSG_NOSIGNAL) == line.size();
        }
        const bool answered = sent && AwaitAnswer(fd);
        ::close(fd);
        return answered;
    }

    bool Listen(std::function<void(int)> onCommand) override
    {
        if (m_lockFd < 0 || m_listenFd >= 0) {
            return m_listenFd >= 0;
        }
        sockaddr_un address;
        const QString path = SocketPath();
        if (!FillAddress(path, address)) {
            return false;
        }
        // We hold the lock, so a socket file left here belongs to an instance
        // that ended without removing it.
        ::unlink(QFile::encodeName(path).constData());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            return false;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 8) != 0) {
            ::close(fd);
            return false;
        }
        m_listenFd = fd;
        m_onCommand = std::move(onCommand);
        m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { OnAcceptable(); });
        return true;
    }

private:
    QString SocketPath() const { return m_dir + QStringLiteral("/command.sock"); }

    // Waits for the instance's "OK" line, up to kAnswerWaitMs of real time.
    static bool AwaitAnswer(int fd)
    {
        QByteArray got;
        QDeadlineTimer deadline(kAnswerWaitMs);
        while (!deadline.hasExpired() && got.size() < kAnswer.size()) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(deadline.remainingTime()));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                return false;
            }
            char buffer[8];
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                return false;
            }
            got.append(buffer, n);
        }
        return got.startsWith(kAnswer);
    }

    void OnAcceptable()
    {
        for (;;) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                return;
            }
            uid_t peer = 0;
            if (!PeerUid(fd, peer) || peer != ::geteuid()) {
                ::close(fd); // another user's process: not ours to obey
                continue;
            }
            new CCommandConnection(fd, m_onCommand);
        }
    }

    QString m_dir;
    QString m_failure;
    int m_lockFd = -1;
    int m_listenFd = -1;
    std::function<void(int)> m_onCommand;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

class CMachineLock : public IMachineLock {
public:
    explicit CMachineLock(QString path) : m_path(std::move(path)) {}
    ~CMachineLock() override
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    InstanceLock Acquire() override
    {
        if (m_fd >= 0) {
            return InstanceLock::Acquired;
        }
        m_failure.clear();
        if (!MakeParents(m_path)) {
            m_failure = Failure(QStringLiteral("cannot make the folder of"), m_path);
            return InstanceLock::Failed;
        }
        // Every user locks the same file, so it is opened read-only (flock
        // needs no write access) and created readable by all. Any local user
        // may make its name first in the shared lock folder: it is never
        // followed as a link nor waited on as a FIFO, and must be a regular
        // file.
        const QByteArray path = QFile::encodeName(m_path);
        constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
        int fd = ::open(path.constData(), kFlags);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path.constData(), kFlags | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                ::fchmod(fd, 0644);
            } else if (errno == EEXIST) {
                fd = ::open(path.constData(), kFlags);
            }
        }
        if (fd < 0) {
            m_failure = Failure(QStringLiteral("cannot open"), m_path);
            return InstanceLock::Failed;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            m_failure = QStringLiteral("cannot lock %1: not a regular file").arg(m_path);
            return InstanceLock::Failed;
        }
        const InstanceLock state = LockFile(fd);
        if (state == InstanceLock::Acquired) {
            m_fd = fd;
        } else {
            if (state == InstanceLock::Failed) {
                m_failure = Failure(QStringLiteral("cannot lock"), m_path);
            }
            ::close(fd);
        }
        return state;
    }

    QString FailureText() const override { return m_failure; }

private:
    QString m_path;
    QString m_failure;
    int m_fd = -1;
};

} // namespace

bool ParseInstanceCommand(const QByteArray& line, int* command)
{
    if (line.size() > kMaxInstanceCommandBytes || !line.endsWith('\n')) {
        return false;
    }
    const QByteArray text = line.trimmed();
    if (!text.startsWith("CMD ")) {
        return false;
    }
    bool ok = false;
    const int value = text.mid(4).toInt(&ok);
    if (!ok || value <= 0 || value >= 100) {
        return false;
    }
    *command = value;
    return true;
}

QString UserRuntimeDir()
{
    const QString perUser = QStringLiteral("/run/user/%1").arg(::geteuid());
    if (IsRootRelocated()) {
        const QString dir = SystemPath(perUser);
        return EnsureRuntimeDir(dir, true) ? dir : QString();
    }
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && IsRuntimeDir(QFile::encodeName(xdg))) {
        return xdg;
    }
    // /run/user/<uid> is made by the session manager; its parent is not ours
    // to write, so only an existing one (or root's own) serves.
    if (EnsureRuntimeDir(perUser, false)) {
        return perUser;
    }
    const QString temp = QDir::tempPath() + QStringLiteral("/lumatra-runtime-%1").arg(::geteuid());
    return EnsureRuntimeDir(temp, false) ? temp : QString();
}

bool PrepareUserRuntimeDir()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && IsRuntimeDir(QFile::encodeName(xdg))) {
        return true;
    }
    const QString dir = UserRuntimeDir();
    if (dir.isEmpty()) {
        return false;
    }
    return qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir));
}

QString UserInstanceDir()
{
    const QString runtime = UserRuntimeDir();
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/lumatra");
}

QString MachineLockPath()
{
    return SystemPath(QStringLiteral("/run/lock/lumatra-exclusive.lock"));
}

std::unique_ptr<IUserInstance> CreateUserInstance(const QString& directory)
{
    return std::make_unique<CUserInstance>(directory);
}

std::unique_ptr<IMachineLock> CreateMachineLock(const QString& path)
{
    return std::make_unique<CMachineLock>(path);
}

} // namespace plat
