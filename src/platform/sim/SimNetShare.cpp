/*
 * Simulates the share service as two tables, shares by lower-case name and folder grants by path,
 * optionally mirrored in a text file so that several processes see the same state. Each operation
 * takes the lock, returns any scripted failure for that operation first, reloads the file, applies
 * the change and writes the whole table back. Grants are keyed by the path that an open directory
 * descriptor resolves to through /proc.
 */
#include "platform/sim/SimNetShare.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

namespace plat::sim {

namespace {

QByteArray Encode(const QString& text)
{
    // An empty field becomes "-" and the rest is percent-encoded, so no field holds a space or
    // newline and every line splits into a fixed number of fields.
    return text.isEmpty() ? QByteArray("-") : QUrl::toPercentEncoding(text);
}

QString Decode(const QByteArray& field)
{
    return field == "-" ? QString() : QUrl::fromPercentEncoding(field);
}

// The folder an open directory descriptor stands for.
QString PathOfDescriptor(int directoryFd)
{
    // Reads the /proc/self/fd link, which gives an empty path when the descriptor is not open.
    return QFileInfo(QStringLiteral("/proc/self/fd/") + QString::number(directoryFd)).symLinkTarget();
}

} // namespace

bool CSimNetShare::MayPublish()
{
    std::lock_guard guard(m_lock);
    return m_mayPublish;
}

uint32_t CSimNetShare::Add(const CNetShareInfo& share)
{
    std::lock_guard guard(m_lock);
    // A scripted failure is returned before the arguments are checked or the file is read.
    if (const uint32_t failure = FailureOf(Op::Add)) {
        return failure;
    }
    if (share.name.isEmpty() || share.path.isEmpty() || !share.hasUser) {
        return SHARE_STATUS_INVALID_PARAMETER;
    }
    LoadBacking();
    // Key lower-cases the name, so Photos and photos count as the same share.
    if (m_shares.count(Key(share.name)) != 0) {
        return SHARE_STATUS_DUPLICATE_SHARE;
    }
    m_shares[Key(share.name)] = share;
    // A failed write returns SHARE_STATUS_FAILED, but the share stays in the in-memory table.
    return SaveBacking() ? SHARE_STATUS_OK : SHARE_STATUS_FAILED;
}

uint32_t CSimNetShare::GetInfo(const QString& name, CNetShareInfo* share)
{
    std::lock_guard guard(m_lock);
    if (const uint32_t failure = FailureOf(Op::GetInfo)) {
        return failure;
    }
    LoadBacking();
    const auto found = m_shares.find(Key(name));
    if (found == m_shares.end()) {
        return SHARE_STATUS_NAME_NOT_FOUND;
    }
    if (share) {
        *share = found->second;
    }
    return SHARE_STATUS_OK;
}

uint32_t CSimNetShare::Delete(const QString& name)
{
    std::lock_guard guard(m_lock);
    if (const uint32_t failure = FailureOf(Op::Delete)) {
        return failure;
    }
    LoadBacking();
    if (m_shares.erase(Key(name)) == 0) {
        return SHARE_STATUS_NAME_NOT_FOUND;
    }
    return SaveBacking() ? SHARE_STATUS_OK : SHARE_STATUS_FAILED;
}

uint32_t CSimNetShare::GrantFolderAccess(int directoryFd, uint32_t uid)
{
    return ChangeGrant(directoryFd, uid, true);
}

uint32_t CSimNetShare::RevokeFolderAccess(int directoryFd, uint32_t uid)
{
    return ChangeGrant(directoryFd, uid, false);
}

uint32_t CSimNetShare::ChangeGrant(int directoryFd, uint32_t uid, bool grant)
{
    std::lock_guard guard(m_lock);
    if (const uint32_t failure = FailureOf(grant ? Op::Grant : Op::Revoke)) {
        return failure;
    }
    const QString path = PathOfDescriptor(directoryFd);
    if (path.isEmpty()) {
        return SHARE_STATUS_INVALID_PARAMETER;
    }
    LoadBacking();
    if (grant) {
        // Granting a uid twice keeps one entry, since the set ignores duplicates.
        m_grants[path].insert(uid);
    } else if (auto found = m_grants.find(path); found != m_grants.end()) {
        found->second.erase(uid);
        // A folder with no uids left is dropped, so it writes no lines.
        if (found->second.empty()) {
            m_grants.erase(found);
        }
    }
    // Revoking a uid or folder that holds no grant still saves and reports SHARE_STATUS_OK.
    return SaveBacking() ? SHARE_STATUS_OK : SHARE_STATUS_FAILED;
}

void CSimNetShare::SetBackingFile(const QString& file)
{
    std::lock_guard guard(m_lock);
    m_backing = file;
    // The table loads at once; if the file cannot be opened, the current table is kept and becomes
    // the file's contents on the next save.
    LoadBacking();
}

void CSimNetShare::SetFailure(Op op, uint32_t status)
{
    std::lock_guard guard(m_lock);
    m_failures[op] = status;
}

void CSimNetShare::SetMayPublish(bool may)
{
    std::lock_guard guard(m_lock);
    m_mayPublish = may;
}

std::set<uint32_t> CSimNetShare::GrantedUsers(const QString& path)
{
    std::lock_guard guard(m_lock);
    LoadBacking();
    const auto found = m_grants.find(path);
    return found == m_grants.end() ? std::set<uint32_t>() : found->second;
}

void CSimNetShare::Clear()
{
    std::lock_guard guard(m_lock);
    m_shares.clear();
    m_grants.clear();
    m_failures.clear();
    m_mayPublish = true;
    // Writes the empty table to the backing file so other processes see it cleared; the scripted
    // failures and the publish switch are reset only in memory, since the file does not store
    // them.
    SaveBacking();
}

uint32_t CSimNetShare::FailureOf(Op op) const
{
    const auto found = m_failures.find(op);
    // With no entry the result is SHARE_STATUS_OK, which callers test as zero to mean no failure.
    return found == m_failures.end() ? SHARE_STATUS_OK : found->second;
}

// One line per share ("S name path remark uid") and per grant ("G path uid"),
// each field percent-encoded.
void CSimNetShare::LoadBacking()
{
    if (m_backing.isEmpty()) {
        return;
    }
    QFile file(m_backing);
    if (!file.open(QIODevice::ReadOnly)) {
        return; // no file yet: the table stays as it is
    }
    // Both tables are replaced by the file's contents, dropping anything held only in memory.
    m_shares.clear();
    m_grants.clear();
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Lines with the wrong field count or an unknown tag are skipped, including the empty
        // piece after the final newline.
        const QList<QByteArray> f = line.split(' ');
        bool ok = false;
        if (f.size() == 5 && f[0] == "S") {
            // Shares read from the file always have a user; a bad uid or an empty name drops the
            // line.
            CNetShareInfo share{Decode(f[1]), Decode(f[2]), Decode(f[3]), true, f[4].toUInt(&ok)};
            if (ok && !share.name.isEmpty()) {
                m_shares[Key(share.name)] = share;
            }
        } else if (f.size() == 3 && f[0] == "G") {
            const uint32_t uid = f[2].toUInt(&ok);
            if (ok) {
                m_grants[Decode(f[1])].insert(uid);
            }
        }
    }
}

bool CSimNetShare::SaveBacking()
{
    if (m_backing.isEmpty()) {
        return true;
    }
    QByteArray out;
    for (const auto& [key, share] : m_shares) {
        out += "S " + Encode(share.name) + ' ' + Encode(share.path) + ' ' + Encode(share.remark) + ' ' +
               QByteArray::number(share.userUid) + '\n';
    }
    for (const auto& [path, uids] : m_grants) {
        for (const uint32_t uid : uids) {
            out += "G " + Encode(path) + ' ' + QByteArray::number(uid) + '\n';
        }
    }
    // QSaveFile writes to a temporary file and renames it on commit, so a reader never sees a
    // half-written table.
    QSaveFile file(m_backing);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size() && file.commit();
}

std::shared_ptr<CSimNetShare> SimNetShare()
{
    // Created once, on the first call; the environment variable is read only then.
    static std::shared_ptr<CSimNetShare> table = [] {
        auto made = std::make_shared<CSimNetShare>();
        made->SetBackingFile(qEnvironmentVariable("LUMATRA_SIM_SHARES"));
        return made;
    }();
    return table;
}

} // namespace plat::sim
