#pragma once

#include "platform/NetShare.h"

#include <QStringList>

namespace plat::linuxbackend {

// Shares as Samba usershares, made with `net usershare add|info|delete|list`
// run as the calling process's user with an argument vector. A share admits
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
    // text holds no share section.
    static bool ParseInfo(const QString& text, CNetShareInfo* share);

private:
    struct RunResult {
        bool started = false;
        int exitCode = -1;
        QString output;
        QString errors;
    };
    RunResult RunNet(const QStringList& usershareArguments) const;
    static uint32_t StatusOfFailure(const RunResult& run);
    static bool IsSafeArgument(const QString& text);

    QString m_netProgram;
    QStringList m_configArguments;
};

} // namespace plat::linuxbackend
