#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

// User accounts, the host name and the active logon sessions.
//
// A look-up tells "no such account" apart from a look-up that failed (a
// directory service that did not answer, an I/O error): only the first says
// the account is gone.
//
// Linux backend: the reentrant passwd calls, gethostname, and logind's
// session list over D-Bus.
// Simulated backend: a scripted account table; in a process it starts with
// the running user's name and uid (LUMATRA_SIM_USER and LUMATRA_SIM_UID
// override them), the host name LUMATRA_SIM_HOSTNAME (default "lumatra-pc")
// and that user's session active.

namespace plat {

enum class AccountLookup { Found, NoSuchAccount, Failed };

class IAccounts {
public:
    virtual ~IAccounts() = default;
    // The user running the program.
    virtual bool CurrentUser(QString* name, uint32_t* uid) = 0;
    virtual AccountLookup LookupName(const QString& name, uint32_t* uid) = 0;
    virtual AccountLookup LookupUid(uint32_t uid, QString* name) = 0;
    virtual bool HostName(QString* name) = 0;
    // User names of the logon sessions in the active state; false when the
    // sessions cannot be listed.
    virtual bool ActiveSessionUsers(QStringList* users) = 0;
    // User names of every logon session that is not closing: active ones and
    // those in the background (another user's console, a remote login); false
    // when the sessions cannot be listed.
    virtual bool LoggedOnUsers(QStringList* users) = 0;
};

class CSimAccounts : public IAccounts {
public:
    CSimAccounts();

    bool CurrentUser(QString* name, uint32_t* uid) override;
    AccountLookup LookupName(const QString& name, uint32_t* uid) override;
    AccountLookup LookupUid(uint32_t uid, QString* name) override;
    bool HostName(QString* name) override;
    bool ActiveSessionUsers(QStringList* users) override;
    bool LoggedOnUsers(QStringList* users) override;

    // Script.
    void AddUser(const QString& name, uint32_t uid);
    void RemoveUser(uint32_t uid);
    void SetCurrentUser(const QString& name, uint32_t uid); // also adds the account
    void SetCurrentUserFails(bool fails);
    void SetLookupsFail(bool fail); // every name/uid look-up fails (not "no such account")
    void SetHostName(const QString& name); // empty: the call fails
    void SetActiveSessions(const QStringList& users);
    // Sessions that are logged on but not active (counted by LoggedOnUsers only).
    void SetBackgroundSessions(const QStringList& users);
    void SetSessionsFail(bool fail);

private:
    std::mutex m_lock;
    std::map<uint32_t, QString> m_users;
    QString m_currentName;
    uint32_t m_currentUid = 0;
    bool m_currentFails = false;
    bool m_lookupsFail = false;
    QString m_hostName;
    QStringList m_sessions;
    QStringList m_backgroundSessions;
    bool m_sessionsFail = false;
};

std::unique_ptr<IAccounts> CreateLinuxAccounts();

// The process's accounts layer (by LUMATRA_PLATFORM) or what a test installed.
IAccounts& Accounts();
void SetAccounts(std::shared_ptr<IAccounts> accounts); // null: back to the platform's

} // namespace plat
