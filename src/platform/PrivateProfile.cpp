#include "platform/PrivateProfile.h"

#include "platform/Paths.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat {

// ---------------------------------------------------------------------------
// CIniDocument

CIniDocument CIniDocument::Parse(const QByteArray& bytes, bool* ok)
{
    CIniDocument doc;
    QString text;
    bool decoded = true;
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringDecoder::Utf16LE);
        text = decoder.decode(bytes.mid(2));
        decoded = !decoder.hasError();
    } else if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16BE);
        text = decoder.decode(bytes.mid(2));
        decoded = !decoder.hasError();
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.mid(3));
        decoded = IsValidUtf8(bytes.mid(3));
    } else if (IsValidUtf8(bytes)) {
        text = QString::fromUtf8(bytes);
    } else {
        text = DecodeAnsiJapanese(bytes, &decoded);
    }
    if (ok) {
        *ok = decoded;
    }
    if (!decoded) {
        return doc;
    }
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        doc.m_lines << line;
    }
    // A final newline leaves one empty line behind; it is not content.
    if (!doc.m_lines.isEmpty() && doc.m_lines.last().isEmpty()) {
        doc.m_lines.removeLast();
    }
    return doc;
}

QByteArray CIniDocument::Serialize() const
{
    QByteArray out;
    for (const QString& line : m_lines) {
        out += line.toUtf8();
        out += "\n";
    }
    return out;
}

bool CIniDocument::ParseHeader(const QString& line, QString* name)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1Char('['))) {
        return false;
    }
    const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
    if (close < 0) {
        return false;
    }
    *name = trimmed.mid(1, close - 1).trimmed();
    return true;
}

bool CIniDocument::ParseEntry(const QString& line, QString* key, QString* value)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('['))) {
        return false;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) {
        return false;
    }
    *key = line.left(eq).trimmed();
    if (key->isEmpty()) {
        return false;
    }
    QString v = line.mid(eq + 1).trimmed();
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\''))) {
        v = v.mid(1, v.size() - 2);
    }
    *value = v;
    return true;
}

QString CIniDocument::EncodeValue(const QString& value)
{
    // A value that reading would change (outer spaces, a pair of outer
    // quotes) is written inside quotes, which reading removes again.
    const bool quoted = value.size() >= 2 && value.front() == value.back() &&
                        (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''));
    if (quoted || value.trimmed().size() != value.size()) {
        return QLatin1Char('"') + value + QLatin1Char('"');
    }
    return value;
}

int CIniDocument::FindSection(const QString& section) const
{
    QString name;
    for (int i = 0; i < m_lines.size(); ++i) {
        if (ParseHeader(m_lines[i], &name) && name.compare(section.trimmed(), Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

int CIniDocument::SectionEnd(int header) const
{
    QString name;
    int i = header + 1;
    while (i < m_lines.size() && !ParseHeader(m_lines[i], &name)) {
        ++i;
    }
    return i;
}

bool CIniDocument::GetString(const QString& section, const QString& key, QString* value) const
{
    const int header = FindSection(section);
    if (header < 0) {
        return false;
    }
    const int end = SectionEnd(header);
    QString k;
    QString v;
    for (int i = header + 1; i < end; ++i) {
        if (ParseEntry(m_lines[i], &k, &v) && k.compare(key.trimmed(), Qt::CaseInsensitive) == 0) {
            *value = v;
            return true;
        }
    }
    return false;
}

QStringList CIniDocument::SectionNames() const
{
    QStringList names;
    QString name;
    for (const QString& line : m_lines) {
        if (ParseHeader(line, &name) && !names.contains(name, Qt::CaseInsensitive)) {
            names << name;
        }
    }
    return names;
}

bool CIniDocument::HasSection(const QString& section) const
{
    return FindSection(section) >= 0;
}

QStringList CIniDocument::Keys(const QString& section) const
{
    QStringList keys;
    const int header = FindSection(section);
    if (header < 0) {
        return keys;
    }
    const int end = SectionEnd(header);
    QString k;
    QString v;
    for (int i = header + 1; i < end; ++i) {
        if (ParseEntry(m_lines[i], &k, &v) && !keys.contains(k, Qt::CaseInsensitive)) {
            keys << k;
        }
    }
    return keys;
}

bool CIniDocument::IsAcceptableText(const QString& text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0)) {
            return false;
        }
    }
    return true;
}

bool CIniDocument::SetString(const QString& section, const QString& key, const QString& value)
{
    const QString s = section.trimmed();
    const QString k = key.trimmed();
    if (s.isEmpty() || k.isEmpty() || !IsAcceptableText(section) || !IsAcceptableText(key) ||
        !IsAcceptableText(value) || s.contains(QLatin1Char(']')) || k.contains(QLatin1Char('=')) ||
        k.startsWith(QLatin1Char('[')) || k.startsWith(QLatin1Char(';'))) {
        return false;
    }
    const QString line = k + QLatin1Char('=') + EncodeValue(value);
    int header = FindSection(s);
    if (header < 0) {
        m_lines << (QLatin1Char('[') + s + QLatin1Char(']'));
        m_lines << line;
        return true;
    }
    const int end = SectionEnd(header);
    QString ek;
    QString ev;
    int lastContent = header;
    for (int i = header + 1; i < end; ++i) {
        if (ParseEntry(m_lines[i], &ek, &ev) && ek.compare(k, Qt::CaseInsensitive) == 0) {
            // The key keeps the spelling it has in the file.
            m_lines[i] = ek + QLatin1Char('=') + EncodeValue(value);
            return true;
        }
        if (!m_lines[i].trimmed().isEmpty()) {
            lastContent = i;
        }
    }
    m_lines.insert(lastContent + 1, line);
    return true;
}

void CIniDocument::DeleteKey(const QString& section, const QString& key)
{
    const int header = FindSection(section);
    if (header < 0) {
        return;
    }
    int end = SectionEnd(header);
    QString k;
    QString v;
    for (int i = header + 1; i < end;) {
        if (ParseEntry(m_lines[i], &k, &v) && k.compare(key.trimmed(), Qt::CaseInsensitive) == 0) {
            m_lines.removeAt(i);
            --end;
        } else {
            ++i;
        }
    }
}

bool CIniDocument::AddSection(const QString& section)
{
    const QString s = section.trimmed();
    if (s.isEmpty() || !IsAcceptableText(section) || s.contains(QLatin1Char(']'))) {
        return false;
    }
    if (FindSection(s) < 0) {
        m_lines << (QLatin1Char('[') + s + QLatin1Char(']'));
    }
    return true;
}

void CIniDocument::DeleteSection(const QString& section)
{
    for (int header = FindSection(section); header >= 0; header = FindSection(section)) {
        const int end = SectionEnd(header);
        m_lines.erase(m_lines.begin() + header, m_lines.begin() + end);
    }
}

// ---------------------------------------------------------------------------
// File locking and batches

namespace {

// A settings file is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

struct FileLock {
    std::recursive_mutex mutex;
    int depth = 0;   // guarded by mutex
    int dirFd = -1;  // the folder, locked against other processes while depth > 0
};

std::mutex g_locksGuard;
std::map<QString, std::unique_ptr<FileLock>> g_locks;

std::mutex g_faultGuard;
std::function<bool(ProfileSaveStage)> g_fault;

FileLock& LockOf(const QString& file)
{
    std::lock_guard guard(g_locksGuard);
    std::unique_ptr<FileLock>& lock = g_locks[QFileInfo(file).absoluteFilePath()];
    if (!lock) {
        lock = std::make_unique<FileLock>();
    }
    return *lock;
}

// Holds the file's lock for this thread, re-entrantly.
class CFileGuard {
public:
    explicit CFileGuard(const QString& file) : m_lock(LockOf(file))
    {
        m_lock.mutex.lock();
        if (m_lock.depth++ == 0) {
            const QByteArray dir = QFile::encodeName(QFileInfo(file).absolutePath());
            m_lock.dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (m_lock.dirFd >= 0) {
                while (::flock(m_lock.dirFd, LOCK_EX) != 0 && errno == EINTR) {
                }
            }
        }
    }
    ~CFileGuard()
    {
        if (--m_lock.depth == 0 && m_lock.dirFd >= 0) {
            ::flock(m_lock.dirFd, LOCK_UN);
            ::close(m_lock.dirFd);
            m_lock.dirFd = -1;
        }
        m_lock.mutex.unlock();
    }
    CFileGuard(const CFileGuard&) = delete;
    CFileGuard& operator=(const CFileGuard&) = delete;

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

} // namespace

bool CPrivateProfile::Load(const QString& file, CIniDocument* doc)
{
    if (Batch* batch = BatchOf(file)) {
        *doc = batch->doc;
        return true;
    }
    QFile f(file);
    if (!f.exists()) {
        *doc = CIniDocument();
        return true;
    }
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxFileSize) {
        return false;
    }
    bool ok = false;
    *doc = CIniDocument::Parse(f.read(kMaxFileSize + 1), &ok);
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
    if (::stat(target.constData(), &old) == 0) {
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
    if (!Load(file, &doc) || !fn(doc)) {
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
    if (!Load(file, &doc)) {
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
    if (!QFileInfo::exists(folder)) {
        // Parents are ordinary system folders; the last one is the settings
        // folder with restricted access.
        const QString parent = QFileInfo(folder).absolutePath();
        if (!QDir().mkpath(parent)) {
            return false;
        }
        const QByteArray path = QFile::encodeName(folder);
        if (::mkdir(path.constData(), privateToUser ? 0700 : 0770) != 0 && errno != EEXIST) {
            return false;
        }
        if (!privateToUser) {
            if (haveGroup && ::chown(path.constData(), static_cast<uid_t>(-1), gid) != 0) {
                ok = false;
            }
            // New files in the folder take its group.
            if (::chmod(path.constData(), 02770) != 0) {
                ok = false;
            }
        }
    }
    const QByteArray path = QFile::encodeName(info.absoluteFilePath());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, privateToUser ? 0600 : 0660);
    if (fd >= 0) {
        ::fchmod(fd, privateToUser ? 0600 : 0660);
        if (!privateToUser && haveGroup && ::fchown(fd, static_cast<uid_t>(-1), gid) != 0) {
            ok = false;
        }
        ::close(fd);
    } else if (errno != EEXIST) {
        return false;
    } else {
        // An existing file keeps its contents; access for everyone is taken away.
        struct stat st {};
        if (::stat(path.constData(), &st) == 0 && (st.st_mode & 0007) != 0 && st.st_uid == ::geteuid()) {
            ::chmod(path.constData(), st.st_mode & 07770);
        }
    }
    return ok;
}

void CPrivateProfile::SetSaveFault(std::function<bool(ProfileSaveStage)> fn)
{
    std::lock_guard guard(g_faultGuard);
    g_fault = std::move(fn);
}

} // namespace plat
