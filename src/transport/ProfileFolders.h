#pragma once

#include "transport/FileSharingUtilityThread.h"

#include <vector>

// The profiles of the process-wide store in store order, as the folder watch
// of the link I/O thread sees them, and the identity of the user running the
// program (*currentUserSid; empty when it cannot be told).
std::vector<CWatchedProfile> CurrentUserProfileFolders(QString* currentUserSid);
