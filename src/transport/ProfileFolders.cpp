#include "transport/ProfileFolders.h"

std::vector<CWatchedProfile> CurrentUserProfileFolders(QString* currentUserSid)
{
    currentUserSid->clear();
    return {};
}
