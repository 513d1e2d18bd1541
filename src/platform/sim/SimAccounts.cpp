/*
 * Simulates the platform's account service in memory: a table of users by uid, a current user, a
 * host name and two session lists, all guarded by one mutex. The constructor seeds the current
 * user from environment variables or the process. The queries read that state, and the setters let
 * a test script change it or make queries fail. The failure switches return false or
 * AccountLookup::Failed before any output is written.
 */
#include "platform/Accounts.h"

#include "platform/Paths.h"

#include <unistd.h>

namespace plat {

CSimAccounts::CSimAccounts()
{
    bool ok = false;
    // A missing or non-numeric uid variable leaves ok false, so the process's effective uid is
    // used instead; for example, an unset variable in a process running as uid 1000 gives 1000.
    uint32_t uid = qEnvironmentVariable("LUMATRA_SIM_UID").toUInt(&ok);
    if (!ok) {
        uid = static_cast<uint32_t>(::geteuid());
    }
    // The name falls back from the simulated user variable to USER and finally to a fixed name, so
    // the current user is never empty.
    QString name = qEnvironmentVariable("LUMATRA_SIM_USER");
    if (name.isEmpty()) {
        name = qEnvironmentVariable("USER");
    }
    if (name.isEmpty()) {
        name = QStringLiteral("user");
    }
    // This also registers the name under uid in the user table, so LookupName and LookupUid find
    // the current user at once.
    SetCurrentUser(name, uid);
    m_hostName = qEnvironmentVariable("LUMATRA_SIM_HOSTNAME", QStringLiteral("lumatra-pc"));
    // Only the current user starts with an active session; background sessions start empty.
    m_sessions = QStringList{name};
}

bool CSimAccounts::CurrentUser(QString* name, uint32_t* uid)
{
    std::lock_guard guard(m_lock);
    if (m_currentFails) {
        return false;
    }
    // Either output pointer may be null, which skips that value.
    if (name) {
        *name = m_currentName;
    }
    if (uid) {
        *uid = m_currentUid;
    }
    return true;
}

AccountLookup CSimAccounts::LookupName(const QString& name, uint32_t* uid)
{
    std::lock_guard guard(m_lock);
    if (m_lookupsFail) {
        return AccountLookup::Failed;
    }
    // This is a linear scan: when several uids carry the same name, the first one the table yields
    // wins.
    for (const auto& [id, n] : m_users) {
        if (n == name) {
            if (uid) {
                *uid = id;
            }
            return AccountLookup::Found;
        }
    }
    return AccountLookup::NoSuchAccount;
}

AccountLookup CSimAccounts::LookupUid(uint32_t uid, QString* name)
{
    std::lock_guard guard(m_lock);
    if (m_lookupsFail) {
        return AccountLookup::Failed;
    }
    const auto it = m_users.find(uid);
    if (it == m_users.end()) {
        return AccountLookup::NoSuchAccount;
    }
    if (name) {
        *name = it->second;
    }
    return AccountLookup::Found;
}

bool CSimAccounts::HostName(QString* name)
{
    std::lock_guard guard(m_lock);
    // An empty host name, as set by SetHostName with an empty text, makes the call fail.
    if (m_hostName.isEmpty()) {
        return false;
    }
    *name = m_hostName;
    return true;
}

bool CSimAccounts::ActiveSessionUsers(QStringList* users)
{
    std::lock_guard guard(m_lock);
    if (m_sessionsFail) {
        return false;
    }
    *users = m_sessions;
    return true;
}

bool CSimAccounts::LoggedOnUsers(QStringList* users)
{
    std::lock_guard guard(m_lock);
    if (m_sessionsFail) {
        return false;
    }
    *users = m_sessions + m_backgroundSessions;
    return true;
}

void CSimAccounts::AddUser(const QString& name, uint32_t uid)
{
    std::lock_guard guard(m_lock);
    // An existing uid gets its name replaced rather than a second entry.
    m_users[uid] = name;
}

void CSimAccounts::RemoveUser(uint32_t uid)
{
    std::lock_guard guard(m_lock);
    // Removing the current user's uid does not change what CurrentUser reports.
    m_users.erase(uid);
}

void CSimAccounts::SetCurrentUser(const QString& name, uint32_t uid)
{
    std::lock_guard guard(m_lock);
    m_currentName = name;
    m_currentUid = uid;
    // The previous current uid keeps its table entry.
    m_users[uid] = name;
}

void CSimAccounts::SetCurrentUserFails(bool fails)
{
    std::lock_guard guard(m_lock);
    m_currentFails = fails;
}

void CSimAccounts::SetLookupsFail(bool fail)
{
    std::lock_guard guard(m_lock);
    m_lookupsFail = fail;
}

void CSimAccounts::SetHostName(const QString& name)
{
    std::lock_guard guard(m_lock);
    m_hostName = name;
}

void CSimAccounts::SetActiveSessions(const QStringList& users)
{
    std::lock_guard guard(m_lock);
    m_sessions = users;
}

void CSimAccounts::SetBackgroundSessions(const QStringList& users)
{
    std::lock_guard guard(m_lock);
    m_backgroundSessions = users;
}

void CSimAccounts::SetSessionsFail(bool fail)
{
    std::lock_guard guard(m_lock);
    m_sessionsFail = fail;
}

} // namespace plat
