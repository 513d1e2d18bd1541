#pragma once

// How the companion app reaches the PC's shared folder once the Wi-Fi is up:
// it logs in with the PC user's name and password and then lists, reads and
// writes the files at the top of the share. A failed call says why; nothing
// is ever reported as done that was not done.
//
// Two clients: the simulated platform's (the share is the folder itself, found
// in the simulated share table by its name, and the login is checked against
// the simulated system's password of the share's user) and
// the Samba one (one smbclient session from the login to the end of the copy,
// the credentials in a private authentication file, never on a command line).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

enum class ShareLogin {
    Ok,
    BadCredentials, // the share refused the user or the password
    Unreachable,    // no such share or host, or the client could not run
};

struct CShareFile {
    QString name;
    uint64_t size = 0;
};

class IPhoneShareClient {
public:
    virtual ~IPhoneShareClient() = default;
    // Logs in to share on host (the PC's address and computer name as the
    // PC sent them).
    virtual ShareLogin Login(const QString& host, const QString& computerName, const QString& share,
                             const QString& user, const QString& password) = 0;
    // The regular files at the top of the share; nothing when the listing failed.
    virtual std::optional<QList<CShareFile>> List() = 0;
    // Copies a local file into the share under name, replacing what is there.
    virtual bool Put(const QString& localPath, const QString& name) = 0;
    // Copies the share's file name to a local path, replacing what is there.
    virtual bool Get(const QString& name, const QString& localPath) = 0;
};

// The folder and the one admitted user that the simulated platform's share
// table (shared by the processes of one simulated system through
// LUMATRA_SIM_SHARES) gives for a share name; nothing when there is no such
// share.
struct CSimShare {
    QString folder;
    uint32_t ownerUid = 0;
};
std::optional<CSimShare> FindSimulatedShare(const QString& shareName);

// The simulated system's password of its user: the contents of the file
// LUMATRA_SIM_PASSWORD_FILE names (first line). Nothing without that file:
// the simulated system then accepts no password.
std::optional<QString> SimulatedUserPassword();

// The first line of a file (without its line break), at most 1024 bytes;
// nothing when the file cannot be read. Secrets come this way, never on a
// command line.
std::optional<QString> ReadFirstLine(const QString& path);

std::unique_ptr<IPhoneShareClient> CreateSimShareClient();
// smbPort 0: the default port.
std::unique_ptr<IPhoneShareClient> CreateSmbShareClient(uint16_t smbPort);

// A file name the phone accepts from a share or its own folder: no path
// separators, no control characters, not "." or "..", no double quote (the
// Samba client's commands quote names with it).
bool IsPlainFileName(const QString& name);
