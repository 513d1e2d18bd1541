#include "platform/PrivateProfile.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace plat {

// ---------------------------------------------------------------------------
// File locking and batches

namespace {

// A settings file is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

// How long a change waits for the folder's lock that another process holds,
// in real time (the holder is another process): a replacement holds it for
// milliseconds, so a longer hold is a process that keeps it (any member of
// the folder's group may lock it), and the change fails instead of freezing
// its caller.
constexpr int64_t kDefaultFolderLockWaitMs = 5000;
constexpr int64_t kFolderLockStepMs = 20;
std::atomic<int64_t> g_folderLockWaitMs{kDefaultFolderLockWaitMs};

struct FileLock {
    std::recursive_mutex mutex;
    int depth = 0;     // guarded by mutex
    int dirFd = -1;    // the folder, locked against other processes while depth > 0
    bool held = false; // the folder's lock was had (or there is no folder to lock)
};

// Locks the folder against other processes, waiting at most the folder
// lock wait; false when another process kept it all that time.
bool LockFolder(int dirFd)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_folderLockWaitMs.load());
    while (true) {
        if (::flock(dirFd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kFolderLockStepMs));
    }
}

std::mutex g_locksGuard;
std::map<QString, std::unique_ptr<FileLock>> g_locks;

std::mutex g_faultGuard;
std::function<bool(ProfileSaveStage)> g_fault;

std::mutex g_modesGuard;
std::map<QString, unsigned> g_fixedModes; // by absolute path

bool FixedModeOf(const QString& file, unsigned* mode)
{
    std::lock_guard guard(g_modesGuard);
    const auto it = g_fixedModes.find(QFileInfo(file).absoluteFilePath());
    if (it == g_fixedModes.end()) {
        return false;
    }
    *mode = it->second;
    return true;
}

FileLock& LockOf(const QString& file)
{
    std::lock_guard guard(g_locksGuard);
    std::unique_ptr<FileLock>& lock = g_locks[QFileInfo(file).absoluteFilePath()];
    if (!lock) {
        lock = std::make_unique<FileLock>();
    }
    return *lock;
}

// Holds the file's lock for this thread, re-entrantly. Held() is false when
// another process kept the folder's lock past the bounded wait: the caller
// must then leave the file alone.
class CFileGuard {
public:
    explicit CFileGuard(const QString& file) : m_lock(LockOf(file))
    {
        m_lock.mutex.lock();
        if (m_lock.depth++ == 0) {
            m_lock.held = false; // until had: a nested guard meanwhile may not write
            const QByteArray dir = QFile::encodeName(QFileInfo(file).absolutePath());
            m_lock.dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            m_lock.held = m_lock.dirFd < 0 || LockFolder(m_lock.dirFd);
        }
    }
    ~CFileGuard()
    {
        if (--m_lock.depth == 0 && m_lock.dirFd >= 0) {
            if (m_lock.held) {
                ::flock(m_lock.dirFd, LOCK_UN);
            }
            ::close(m_lock.dirFd);
            m_lock.dirFd = -1;
        }
        m_lock.mutex.unlock();
    }
    CFileGuard(const CFileGuard&) = delete;
    CFileGuard& operator=(const CFileGuard&) = delete;

    bool Held() const { return m_lock.held; }

private:
    FileLock& m_lock;
};

struct Batch {
    CIniDocument doc;
    int depth = 0;
    std::unique_ptr<CFileGuard> guard;
};

thread_local std::map<QString, Batch> t_batches;

Batch* BatchOf(const QString& file)
{
    auto it = t_batches.find(QFileInfo(file).absoluteFilePath());
    return it == t_batches.end() ? nullptr : &it->second;
}

// What identifies one version of a file: a replacement is another inode, an
// edit in place changes the size or the times.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
    bool operator==(const FileStamp& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

FileStamp StampOf(const struct stat& st)
{
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

struct CachedDocument {
    FileStamp stamp;
    CIniDocument doc;
};

std::mutex g_cacheGuard;
std::map<QString, CachedDocument> g_parsed; // by absolute path

bool CachedParse(const QString& key, const FileStamp& stamp, CIniDocument* doc)
{
    std::lock_guard guard(g_cacheGuard);
    const auto it = g_parsed.find(key);
    if (it == g_parsed.end() || !(it->second.stamp == stamp)) {
        return false;
    }
    *doc = it->second.doc;
    return true;
}

void RememberParse(const QString& key, const FileStamp& stamp, const CIniDocument& doc)
{
    std::lock_guard guard(g_cacheGuard);
    g_parsed[key] = CachedDocument{stamp, doc};
}

bool Faulted(ProfileSaveStage stage)
{
    std::lock_guard guard(g_faultGuard);
    return g_fault && g_fault(stage);
}

bool WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

gid_t GroupId(const QString& name, bool* found)
{
    *found = false;
    struct group grp {};
    struct group* result = nullptr;
    std::vector<char> buffer(4096);
    const QByteArray n = name.toLocal8Bit();
    while (true) {
        const int rc = ::getgrnam_r(n.constData(), &grp, buffer.data(), buffer.size(), &result);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc == 0 && result != nullptr) {
            *found = true;
            return grp.gr_gid;
        }
        return 0;
    }
}

// An open descriptor, closed with its holder.
class OwnFd {
public:
    explicit OwnFd(int fd) : m_fd(fd) {}
    ~OwnFd()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    OwnFd(const OwnFd&) = delete;
    OwnFd& operator=(const OwnFd&) = delete;
    bool IsValid() const { return m_fd >= 0; }
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Opens the path itself (never through a link, never blocking on a FIFO),
// when it belongs to the running user: what is changed afterwards through
// the descriptor is that very file or folder. -1 otherwise.
int OpenOwn(const QByteArray& path, int extraFlags)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | extraFlags);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool CPrivateProfile::Load(const QString& file, CIniDocument* doc)
{
    if (Batch* batch = BatchOf(file)) {
        *doc = batch->doc;
        return true;
    }
    return LoadFile(file, doc, true);
}

bool CPrivateProfile::LoadFile(const QString& file, CIniDocument* doc, bool mayReuseParse)
{
    const QByteArray path = QFile::encodeName(file);
    // Anyone of the folder's group may put something else in the file's
    // place: a link is not followed, and a FIFO or device opened without
    // blocking is then refused for not being a regular file.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            *doc = CIniDocument();
            return true;
        }
        return false;
    }
    QFile f;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize ||
        !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    const FileStamp stamp = StampOf(st);
    const QString key = QFileInfo(file).absoluteFilePath();
    if (mayReuseParse && CachedParse(key, stamp, doc)) {
        return true;
    }
    bool ok = false;
    *doc = CIniDocument::Parse(f.read(kMaxFileSize + 1), &ok);
    if (ok) {
        RememberParse(key, stamp, *doc);
    }
    return ok;
}

bool CPrivateProfile::Save(const QString& file, const CIniDocument& doc)
{
    const QFileInfo info(file);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    QByteArray temp = target + ".XXXXXX";
    if (Faulted(ProfileSaveStage::CreateTemp)) {
        return false;
    }
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    // The new file takes the old file's access and group; a first file gets
    // the access of its folder's kind (see PrepareFile).
    struct stat old {};
    unsigned fixedMode = 0;
    if (FixedModeOf(file, &fixedMode)) {
        ::fchmod(fd, fixedMode);
    } else if (::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        // (A link in the file's place lends nothing: its target's mode and
        // group are not the file's.)
        // Never more than owner and group may read and write, whatever the
        // old file allowed.
        ::fchmod(fd, IsRootRelocated() ? 0600 : ((old.st_mode & 0660) | 0600));
        if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
            // Not a member of the old file's group: keep the folder's group.
        }
    } else {
        ::fchmod(fd, IsRootRelocated() ? 0600 : 0660);
    }
    const QByteArray bytes = doc.Serialize();
    bool ok = true;
    if (Faulted(ProfileSaveStage::Write)) {
        // A write that stops half-way (disk full).
        WriteAll(fd, bytes.constData(), static_cast<size_t>(bytes.size() / 2));
        ok = false;
    } else {
        ok = WriteAll(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    if (ok && (Faulted(ProfileSaveStage::Flush) || ::fsync(fd) != 0)) {
        ok = false;
    }
    if (::close(fd) != 0) {
        ok = false;
    }
    if (ok && (Faulted(ProfileSaveStage::Rename) || ::rename(temp.constData(), target.constData()) != 0)) {
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

QString CPrivateProfile::GetString(const QString& file, const QString& section, const QString& key,
                                   const QString& def)
{
    CIniDocument doc;
    QString value;
    if (!Load(file, &doc) || !doc.GetString(section, key, &value)) {
        return def;
    }
    return value;
}

int CPrivateProfile::GetInt(const QString& file, const QString& section, const QString& key, int def)
{
    CIniDocument doc;
    QString value;
    if (!Load(file, &doc) || !doc.GetString(section, key, &value)) {
        return def;
    }
    // Leading sign and digits, as the C library's conversion reads them.
    int64_t number = 0;
    int i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == QLatin1Char('-') || value[i] == QLatin1Char('+'))) {
        negative = value[i] == QLatin1Char('-');
        ++i;
    }
    for (; i < value.size() && value[i].isDigit() && value[i].unicode() < 128; ++i) {
        number = number * 10 + (value[i].unicode() - '0');
        if (number > 0xFFFFFFFFLL) {
            number = 0xFFFFFFFFLL;
        }
    }
    return static_cast<int>(static_cast<uint32_t>(negative ? -number : number));
}

QStringList CPrivateProfile::GetSectionNames(const QString& file)
{
    CIniDocument doc;
    if (!Load(file, &doc)) {
        return {};
    }
    return doc.SectionNames();
}

bool CPrivateProfile::WriteString(const QString& file, const QString& section, const QString& key,
                                  const QString& value)
{
    auto change = [&](CIniDocument& doc) {
        if (key.isNull()) {
            doc.DeleteSection(section);
            return true;
        }
        if (value.isNull()) {
            doc.DeleteKey(section, key);
            return true;
        }
        return doc.SetString(section, key, value);
    };
    if (Batch* batch = BatchOf(file)) {
        return change(batch->doc);
    }
    return Edit(file, change);
}

bool CPrivateProfile::Edit(const QString& file, const std::function<bool(CIniDocument&)>& fn)
{
    if (Batch* batch = BatchOf(file)) {
        return fn(batch->doc);
    }
    CFileGuard guard(file);
    CIniDocument doc;
    if (!guard.Held() || !LoadFile(file, &doc, false) || !fn(doc)) {
        return false;
    }
    return Save(file, doc);
}

bool CPrivateProfile::BeginBatch(const QString& file)
{
    if (Batch* batch = BatchOf(file)) {
        ++batch->depth;
        return true;
    }
    auto guard = std::make_unique<CFileGuard>(file);
    CIniDocument doc;
    if (!guard->Held() || !LoadFile(file, &doc, false)) {
        return false;
    }
    Batch& batch = t_batches[QFileInfo(file).absoluteFilePath()];
    batch.doc = doc;
    batch.depth = 1;
    batch.guard = std::move(guard);
    return true;
}

bool CPrivateProfile::CommitBatch(const QString& file)
{
    Batch* batch = BatchOf(file);
    if (batch == nullptr) {
        return false;
    }
    if (--batch->depth > 0) {
        return true;
    }
    const CIniDocument doc = batch->doc;
    const bool ok = Save(file, doc);
    t_batches.erase(QFileInfo(file).absoluteFilePath());
    return ok;
}

void CPrivateProfile::AbortBatch(const QString& file)
{
    Batch* batch = BatchOf(file);
    if (batch != nullptr && --batch->depth == 0) {
        t_batches.erase(QFileInfo(file).absoluteFilePath());
    }
}

bool CPrivateProfile::PrepareFile(const QString& file, const QString& groupName, bool privateToUser)
{
    const QFileInfo info(file);
    const QString folder = info.absolutePath();
    bool ok = true;
    bool haveGroup = false;
    const gid_t gid = privateToUser ? 0 : GroupId(groupName, &haveGroup);
    const QByteArray folderPath = QFile::encodeName(folder);
    if (!QFileInfo::exists(folder)) {
        // Parents are ordinary system folders; the last one is the settings
        // folder with restricted access.
        const QString parent = QFileInfo(folder).absolutePath();
        if (!QDir().mkpath(parent)) {
            return false;
        }
        if (::mkdir(folderPath.constData(), privateToUser ? 0700 : 0770) != 0 && errno != EEXIST) {
            return false;
        }
        if (!privateToUser) {
            const OwnFd dir(OpenOwn(folderPath, O_DIRECTORY));
            if (!dir.IsValid() || (haveGroup && ::fchown(dir.Get(), static_cast<uid_t>(-1), gid) != 0)) {
                ok = false;
            }
            // New files in the folder take its group.
            if (!dir.IsValid() || ::fchmod(dir.Get(), 02770) != 0) {
                ok = false;
            }
        }
    } else if (privateToUser) {
        // A development root's folder is the running user's alone, however
        // it was made.
        const OwnFd dir(OpenOwn(folderPath, O_DIRECTORY));
        struct stat st {};
        if (dir.IsValid() && ::fstat(dir.Get(), &st) == 0 && (st.st_mode & 0077) != 0) {
            ok = ::fchmod(dir.Get(), st.st_mode & 07700) == 0 && ok;
        }
    }
    const QByteArray path = QFile::encodeName(info.absoluteFilePath());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          privateToUser ? 0600 : 0660);
    if (fd >= 0) {
        ::fchmod(fd, privateToUser ? 0600 : 0660);
        if (!privateToUser && haveGroup && ::fchown(fd, static_cast<uid_t>(-1), gid) != 0) {
            ok = false;
        }
        ::close(fd);
    } else if (errno != EEXIST) {
        return false;
    } else {
        // An existing file keeps its contents; access beyond its kind (for
        // everyone; under a development root, for the group too) is taken away.
        // Only the file itself counts: not what a link put in its place
        // names, not a FIFO (which would block the open).
        const OwnFd existing(OpenOwn(path, 0));
        struct stat st {};
        const mode_t extra = privateToUser ? 0077 : 0007;
        if (existing.IsValid() && ::fstat(existing.Get(), &st) == 0 && S_ISREG(st.st_mode) &&
            (st.st_mode & extra) != 0) {
            ::fchmod(existing.Get(), st.st_mode & ~extra & 07777);
        }
    }
    RemoveStaleTemporaries(file);
    return ok;
}

void CPrivateProfile::RemoveStaleTemporaries(const QString& file)
{
    // Under the file's lock no replacement is under way in any process, so
    // every temporary file of the replacement's pattern is one a killed
    // process left behind.
    CFileGuard guard(file);
    if (!guard.Held()) {
        return;
    }
    const QFileInfo info(file);
    const QString prefix = info.fileName() + QLatin1Char('.');
    const QDir folder(info.absolutePath());
    for (const QString& name : folder.entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden)) {
        const QString suffix = name.mid(prefix.size());
        const bool ours = std::all_of(suffix.begin(), suffix.end(), [](QChar c) {
            return c.unicode() < 128 && std::isalnum(static_cast<int>(c.unicode()));
        });
        struct stat st {};
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        if (ours && ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
            ::unlink(path.constData());
        }
    }
}

void CPrivateProfile::SetFileMode(const QString& file, unsigned mode)
{
    std::lock_guard guard(g_modesGuard);
    g_fixedModes[QFileInfo(file).absoluteFilePath()] = mode;
}

void CPrivateProfile::SetFolderLockWait(int64_t ms)
{
    g_folderLockWaitMs = ms < 0 ? kDefaultFolderLockWaitMs : ms;
}

void CPrivateProfile::SetSaveFault(std::function<bool(ProfileSaveStage)> fn)
{
    std::lock_guard guard(g_faultGuard);
    g_fault = std::move(fn);
}

} // namespace plat
