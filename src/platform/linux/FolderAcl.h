#pragma once

#include <cstdint>

// The POSIX access list of an open directory, changed through its extended
// attributes (the kernel's own format), so that the change applies to the
// directory the caller opened and checked, never to what a path names later.
//
// Adding a user gives that user read, write and search rights on the
// directory (access list) and on what is created in it later (default list);
// every other entry stays, and the mask is recomputed as the union of the
// group-class entries, as the usual tools do. The owner's own permission bits
// gain read, write and search when the user is the owner.

namespace plat::linuxbackend {

// 0, or an errno value. ENOTSUP when the file system keeps no access lists
// (the owner's bits were still widened when the user is the owner).
int AddUserToFolderAcl(int directoryFd, uint32_t uid);
// Removes the user's named entries from both lists; 0 or an errno value.
int RemoveUserFromFolderAcl(int directoryFd, uint32_t uid);

} // namespace plat::linuxbackend
