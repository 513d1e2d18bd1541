#pragma once

#include "platform/NetShare.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace plat::linuxbackend {

// Shares as Samba usershares, made with `net usershare add|info|delete|list`
// run as the calling process's user with an argument vector (`add` as the
// user a share is for, after MakeSharesAs). A share admits
// one user through its access list ("S-1-22-1-<uid>:F", the user's Samba
// identity) and never guests. The `net` program is looked up on PATH; the
// Samba configuration is the system's, or the file LUMATRA_SMB_CONF names
// (tests, development).
class CUsershareNetShare : public INetShare {
public:
    CUsershareNetShare();

    // Usershares are enabled and this user may list (and so make) them.
    bool MayPublish() override;
    uint32_t Add(const CNetShareInfo& share) override;
    uint32_t GetInfo(const QString& name, CNetShareInfo* share) override;
    uint32_t Delete(const QString& name) override;
    uint32_t GrantFolderAccess(int directoryFd, uint32_t uid) override;
    uint32_t RevokeFolderAccess(int directoryFd, uint32_t uid) override;

    // The share of one `net usershare info` listing, parsed; false when the
    // text holds no share section. The listing names the user by SID, or as
    // "Unix User\name" when `net` could look the SID up (smbd running).
    static bool ParseInfo(const QString& text, CNetShareInfo* share);

    // For a process running as root that makes shares for another user (the
    // helper): `net usershare add` then runs as that user, with his own
    // groups, so that the share's definition file is his and Samba checks
    // at every load that he owns the folder it names (a folder swapped for
    // a link afterwards is refused, not served). The command is lent the
    // group of Samba's usershare folder (when that folder is root's, sticky
    // and of a group other than root's), so that a user the administrator
    // let share through the helper may write there for this one command.
    // False when the account cannot be found; shares are not made then.
    bool MakeSharesAs(uint32_t uid);

    // Samba's usershare folder (`usershare path` of its configuration);
    // empty when it cannot be read.
    QString UsershareFolder() const;

private:
    struct RunResult {
        bool started = false;
        int exitCode = -1;
        QString output;
        QString errors;
    };
    // The account a command runs as, in place of this process's.
    struct Account {
        uint32_t uid = 0;
        uint32_t gid = 0;
        std::vector<uint32_t> groups;
    };
    static RunResult Run(const QString& program, const QStringList& arguments, const Account* account);
    RunResult RunNet(const QStringList& usershareArguments, const Account* account = nullptr) const;
    static uint32_t StatusOfFailure(const RunResult& run);
    static bool IsSafeArgument(const QString& text);

    QString m_netProgram;
    QStringList m_configArguments;
    QString m_configFile;
    std::optional<Account> m_addAs;
};

} // namespace plat::linuxbackend
