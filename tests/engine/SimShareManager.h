/*
 * Stands in for the program's share manager in the engine tests, keeping a set of (name, path)
 * share pairs behind one mutex. CreateShare reads the folder name and path from the store's link
 * data. It refuses when failure is switched on, when either value is empty, or when a share with
 * the same name in any letter case points to another path. Otherwise it records the pair and
 * stores the name as the created share in the app data. The one instance lives for the whole
 * process, so its table and failure switch carry over between tests until Reset is called.
 */
#pragma once

// The engine tests' share manager: a table of shares by name, filled by the
// initial setting the way the program's share manager fills the store.

#include "share/ShareManager.h"
#include "store/DataBase.h"

#include <mutex>
#include <set>
#include <utility>

class CSimShareManager : public IShareManager {
public:
    ResultCode CreateShare() override
    {
        CDataBase* store = CDataBase::Instance();
        // With no store there is nothing to read the folder from, so this reports the same failure
        // as an empty name or path.
        if (!store) {
            return CTRLWND_RESULT_ERROR_SHARE_FAILED;
        }
        const QString name = store->GetLinkData().m_strFolderName.Get();
        const QString path = store->GetLinkData().m_strFolderPath.Get();
        {
            std::lock_guard guard(m_lock);
            if (m_failing || name.isEmpty() || path.isEmpty()) {
                return CTRLWND_RESULT_ERROR_SHARE_FAILED;
            }
            // Names match in any case but paths must match exactly. Re-creating the same name and
            // path passes, and the set keeps only one copy of that pair.
            for (const auto& [existingName, existingPath] : m_shares) {
                if (existingName.compare(name, Qt::CaseInsensitive) == 0 && existingPath != path) {
                    return CTRLWND_RESULT_ERROR_SHARE_ALREADY_USED;
                }
            }
            m_shares.insert({name, path});
        }
        store->GetAppData().m_strCreatedShare.Set(name);
        return 0;
    }

    void SetFailing(bool failing)
    {
        std::lock_guard guard(m_lock);
        m_failing = failing;
    }

    // Adds a share as if another program had made it.
    void AddForeignShare(const QString& name, const QString& path)
    {
        std::lock_guard guard(m_lock);
        m_shares.insert({name, path});
    }

    // Unlike CreateShare, this lookup matches the name case-sensitively.
    bool HasShare(const QString& name) const
    {
        std::lock_guard guard(m_lock);
        for (const auto& entry : m_shares) {
            if (entry.first == name) {
                return true;
            }
        }
        return false;
    }

    void Reset()
    {
        std::lock_guard guard(m_lock);
        m_failing = false;
        m_shares.clear();
    }

    static CSimShareManager& Instance()
    {
        static CSimShareManager manager;
        return manager;
    }

private:
    mutable std::mutex m_lock;
    bool m_failing = false;
    std::set<std::pair<QString, QString>> m_shares; // name, path
};
