/*
 * Simulates creating the network share for the folder in the store's link data, keeping name and
 * path pairs in memory behind a lock; tests can make creation fail, add other folders' shares,
 * query and reset the table.
 */
#include "share/ShareManager.h"

#include "store/DataBase.h"

ResultCode CSimShareManager::CreateShare()
{
    CDataBase* store = CDataBase::Instance();
    if (!store) {
        return CTRLWND_RESULT_ERROR_SHARE_FAILED;
    }
    const QString name = store->GetLinkData().m_strFolderName.Get();
    const QString path = store->GetLinkData().m_strFolderPath.Get();
    {
        std::lock_guard guard(m_lock);
        // The failing switch set by SetFailing, or an empty name or path, gives the plain failure
        // code.
        if (m_failing || name.isEmpty() || path.isEmpty()) {
            return CTRLWND_RESULT_ERROR_SHARE_FAILED;
        }
        for (const auto& [existingName, existingPath] : m_shares) {
            // Names match without regard to case, so an existing "Docs" for another path refuses
            // "docs"; the same name with the same path is not refused.
            if (existingName.compare(name, Qt::CaseInsensitive) == 0 && existingPath != path) {
                return CTRLWND_RESULT_ERROR_SHARE_ALREADY_USED;
            }
        }
        m_shares.insert({name, path});
    }
    // The created name is recorded in the app data only after the lock is released.
    store->GetAppData().m_strCreatedShare.Set(name);
    return 0;
}

void CSimShareManager::SetFailing(bool failing)
{
    std::lock_guard guard(m_lock);
    m_failing = failing;
}

void CSimShareManager::AddForeignShare(const QString& name, const QString& path)
{
    std::lock_guard guard(m_lock);
    m_shares.insert({name, path});
}

bool CSimShareManager::HasShare(const QString& name) const
{
    std::lock_guard guard(m_lock);
    for (const auto& entry : m_shares) {
        if (entry.first == name) {
            return true;
        }
    }
    return false;
}

void CSimShareManager::Reset()
{
    std::lock_guard guard(m_lock);
    m_failing = false;
    m_shares.clear();
}

CSimShareManager& CSimShareManager::Instance()
{
    static CSimShareManager manager;
    return manager;
}
