#pragma once

#include <QString>

#include <cstdint>
#include <memory>

// Network shares of local folders, and the access list of a shared folder.
//
// A share publishes one folder under a name for exactly one local user (full
// access for that user, nobody else, no guests). Share names compare without
// regard to case. Every operation returns a status: 0, or one of the numbers
// below (the values of the system status codes of the same meaning).
//
// Linux backend: Samba usershares through the `net usershare` command (run
// with an argument vector, as the calling process's user), and the folder's
// POSIX access list written through its extended attributes.
// Simulated backend: a share table in memory, or in the file that
// LUMATRA_SIM_SHARES names so that the processes of one simulated system
// share it; its failures can be scripted.

namespace plat {

constexpr uint32_t SHARE_STATUS_OK = 0;
constexpr uint32_t SHARE_STATUS_ACCESS_DENIED = 5;          // the caller may not do this
constexpr uint32_t SHARE_STATUS_NOT_SUPPORTED = 50;         // no share service on this machine
constexpr uint32_t SHARE_STATUS_INVALID_PARAMETER = 87;     // a name or path that is refused
constexpr uint32_t SHARE_STATUS_ALREADY_EXISTS = 183;
constexpr uint32_t SHARE_STATUS_DUPLICATE_SHARE = 2118;     // the name is shared already
constexpr uint32_t SHARE_STATUS_NAME_NOT_FOUND = 2310;      // no share of that name
constexpr uint32_t SHARE_STATUS_FAILED = 2102;              // the share service failed (see the trace)

// One share as the share service knows it.
struct CNetShareInfo {
    QString name;
    QString path;   // the shared folder
    QString remark; // description
    // The one user the share admits (uid); unset when the share admits
    // anybody else or was not made by this system.
    bool hasUser = false;
    uint32_t userUid = 0;
};

class INetShare {
public:
    virtual ~INetShare() = default;
    // Whether this process may create and delete shares here.
    virtual bool MayPublish() = 0;
    // Publishes share.path under share.name for the user share.userUid only
    // (hasUser must be set). SHARE_STATUS_DUPLICATE_SHARE when the name
    // exists; nothing is changed then.
    virtual uint32_t Add(const CNetShareInfo& share) = 0;
    // Fills *share; SHARE_STATUS_NAME_NOT_FOUND when no share has that name.
    virtual uint32_t GetInfo(const QString& name, CNetShareInfo* share) = 0;
    // SHARE_STATUS_NAME_NOT_FOUND when no share has that name.
    virtual uint32_t Delete(const QString& name) = 0;

    // Adds to the folder's access list an entry that gives the user full
    // access to the folder and to what is made in it later; the other
    // entries stay. The folder is given as an open directory descriptor
    // (never followed through a link again).
    virtual uint32_t GrantFolderAccess(int directoryFd, uint32_t uid) = 0;
    // Takes the user's own entries out of the folder's access list again.
    virtual uint32_t RevokeFolderAccess(int directoryFd, uint32_t uid) = 0;
};

// The process's share service (by LUMATRA_PLATFORM).
std::shared_ptr<INetShare> CreateNetShare();

} // namespace plat
