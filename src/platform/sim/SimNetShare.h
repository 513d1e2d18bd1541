#pragma once

#include "platform/NetShare.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace plat::sim {

// The simulated share service: a table of shares by name (compared without
// regard to case) and the access entries granted on folders. On the simulated
// platform a share is the folder itself: whoever resolves a share name
// (GetInfo) reads and writes that folder directly. Thread-safe.
class CSimNetShare : public INetShare {
public:
    enum class Op { Add, GetInfo, Delete, Grant, Revoke };

    bool MayPublish() override;
    uint32_t Add(const CNetShareInfo& share) override;
    uint32_t GetInfo(const QString& name, CNetShareInfo* share) override;
    uint32_t Delete(const QString& name) override;
    uint32_t GrantFolderAccess(int directoryFd, uint32_t uid) override;
    uint32_t RevokeFolderAccess(int directoryFd, uint32_t uid) override;

    // Keeps the table in a file: every operation reads it first and every
    // change writes it back (atomically), so that the processes of one
    // simulated system see the same shares. Empty: in memory only.
    void SetBackingFile(const QString& file);

    // Script: the next calls of op fail with status (0: succeed again).
    void SetFailure(Op op, uint32_t status);
    void SetMayPublish(bool may);
    // The uids that hold a full-access entry on the folder at path.
    std::set<uint32_t> GrantedUsers(const QString& path);
    void Clear();

private:
    static QString Key(const QString& name) { return name.toLower(); }
    uint32_t FailureOf(Op op) const;
    void LoadBacking();
    bool SaveBacking();
    uint32_t ChangeGrant(int directoryFd, uint32_t uid, bool grant);

    std::mutex m_lock;
    std::map<QString, CNetShareInfo> m_shares;          // by lower-case name
    std::map<QString, std::set<uint32_t>> m_grants;     // folder path -> uids
    std::map<Op, uint32_t> m_failures;
    bool m_mayPublish = true;
    QString m_backing;
};

// The table the simulated platform uses; backed by the file that
// LUMATRA_SIM_SHARES names when that is set.
std::shared_ptr<CSimNetShare> SimNetShare();

} // namespace plat::sim
