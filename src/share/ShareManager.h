#pragma once

#include "shell/ResultCodes.h"

#include <QString>

#include <mutex>
#include <set>

// What the initial setting needs of the share manager: creating the network
// share of the folder being set up. It works on the setup values of the store
// (share name and folder path of the link data) and records the created
// share as not yet confirmed. Called on the engine's worker thread.
class IShareManager {
public:
    virtual ~IShareManager() = default;
    // 0, 0x84000001 (failed) or 0x84000002 (the name is used for another folder).
    virtual ResultCode CreateShare() = 0;
};

// The share manager on the simulated platform: a table of shares by name.
class CSimShareManager : public IShareManager {
public:
    ResultCode CreateShare() override;

    void SetFailing(bool failing);
    // Adds a share as if another program had made it.
    void AddForeignShare(const QString& name, const QString& path);
    bool HasShare(const QString& name) const;
    void Reset();

    static CSimShareManager& Instance();

private:
    mutable std::mutex m_lock;
    bool m_failing = false;
    std::set<std::pair<QString, QString>> m_shares; // name, path
};
