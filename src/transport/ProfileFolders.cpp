/*
 * Copies the store's profiles into plain (user SID, folder path) pairs that the caller can use
 * without holding the store's lock. With no store, both the list and the SID come back empty.
 */
#include "transport/ProfileFolders.h"

#include "store/DataBase.h"

std::vector<CWatchedProfile> CurrentUserProfileFolders(QString* currentUserSid)
{
    currentUserSid->clear();
    std::vector<CWatchedProfile> profiles;
    CDataBase* store = CDataBase::Instance();
    if (store == nullptr) {
        return profiles;
    }
    *currentUserSid = store->GetAppData().m_strUserSID.Get();
    std::lock_guard guard(store->GetLock());
    const int count = store->GetProfileCount();
    for (int i = 0; i < count; ++i) {
        // Null entries are skipped, so the list can be shorter than the count.
        if (const CDataSetProfile* profile = store->GetProfile(i)) {
            profiles.push_back({profile->PC_UserSID.Get(), profile->PC_FolderPath.Get()});
        }
    }
    return profiles;
}
