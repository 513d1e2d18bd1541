/*
 * Answers account, host and session questions on Linux. Passwd look-ups go through the reentrant
 * getpw*_r calls, each wrapped by PasswdLookup, which handles buffer growth, retries and result
 * mapping for all of them. Session questions ask logind over the system bus. With no bus or no
 * logind, the running user alone counts as both active and logged on. The class keeps no state
 * between calls.
 */
#include "platform/Accounts.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <cerrno>
#include <functional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

// One passwd look-up with a growing buffer. "Not found" is a null result
// with 0, ENOENT or ESRCH; anything else is a failed look-up.
template <typename Call>
AccountLookup PasswdLookup(Call call, struct passwd* pwd, std::vector<char>& buffer)
{
    // Starts at 1024 bytes and doubles on ERANGE: at 512 KiB it still grows to 1 MiB, but a
    // further ERANGE there falls through and is reported as Failed.
    buffer.resize(1024);
    while (true) {
        struct passwd* result = nullptr;
        const int rc = call(pwd, buffer.data(), buffer.size(), &result);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc == EINTR) {
            continue;
        }
        if (rc == 0 && result != nullptr) {
            return AccountLookup::Found;
        }
        // A zero result code with a null result, or ENOENT or ESRCH, all mean the entry is absent.
        if (rc == 0 || rc == ENOENT || rc == ESRCH) {
            return AccountLookup::NoSuchAccount;
        }
        return AccountLookup::Failed;
    }
}

class CLinuxAccounts : public IAccounts {
    // A system without a session manager (no system bus, no logind) has no
    // sessions to tell apart: the running user's is taken as the active one.
    bool OwnSessionOnly(QStringList* users)
    {
        QString name;
        // Returns false and leaves *users untouched when the effective uid has no passwd entry.
        if (!CurrentUser(&name, nullptr)) {
            return false;
        }
        *users = QStringList{name};
        return true;
    }

public:
    bool CurrentUser(QString* name, uint32_t* uid) override
    {
        // Uses the effective uid, so the account reported is the one the process acts as; a uid
        // without a passwd entry makes the call fail.
        const uid_t self = ::geteuid();
        QString n;
        if (LookupUid(self, &n) != AccountLookup::Found) {
            return false;
        }
        if (name) {
            *name = n;
        }
        if (uid) {
            *uid = self;
        }
        return true;
    }

    AccountLookup LookupName(const QString& name, uint32_t* uid) override
    {
        // An empty name is reported as absent without a look-up.
        if (name.isEmpty()) {
            return AccountLookup::NoSuchAccount;
        }
        // Converted with the local 8-bit encoding, the same one LookupUid uses to turn pw_name
        // back into text.
        const QByteArray n = name.toLocal8Bit();
        struct passwd pwd {};
        std::vector<char> buffer;
        const AccountLookup r = PasswdLookup(
            [&](struct passwd* p, char* b, size_t s, struct passwd** out) { return ::getpwnam_r(n.constData(), p, b, s, out); },
            &pwd, buffer);
        if (r == AccountLookup::Found && uid) {
            *uid = pwd.pw_uid;
        }
        return r;
    }

    AccountLookup LookupUid(uint32_t uid, QString* name) override
    {
        struct passwd pwd {};
        std::vector<char> buffer;
        const AccountLookup r = PasswdLookup(
            [&](struct passwd* p, char* b, size_t s, struct passwd** out) { return ::getpwuid_r(uid, p, b, s, out); },
            &pwd, buffer);
        if (r == AccountLookup::Found && name) {
            *name = QString::fromLocal8Bit(pwd.pw_name);
        }
        return r;
    }

    bool HostName(QString* name) override
    {
        // The buffer is zeroed and gethostname gets one byte less than its size, so the text stays
        // terminated even when a long name is cut short; an empty name counts as failure.
        char buffer[256] = {};
        if (::gethostname(buffer, sizeof buffer - 1) != 0) {
            return false;
        }
        *name = QString::fromLocal8Bit(buffer);
        return !name->isEmpty();
    }

    bool ActiveSessionUsers(QStringList* users) override
    {
        return SessionUsers(users, [](const QString& state) { return state == QLatin1String("active"); });
    }

    bool LoggedOnUsers(QStringList* users) override
    {
        return SessionUsers(users, [](const QString& state) {
            return state == QLatin1String("active") || state == QLatin1String("online");
        });
    }

private:
    // The users of logind's sessions whose state the filter takes; without a
    // session manager, the running user alone.
    bool SessionUsers(QStringList* users, const std::function<bool(const QString& state)>& takes)
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            return OwnSessionOnly(users);
        }
        const QString service = QStringLiteral("org.freedesktop.login1");
        const QDBusMessage list = QDBusMessage::createMethodCall(
            service, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("ListSessions"));
        const QDBusMessage reply = bus.call(list, QDBus::Block, 5000);
        // Only the error saying logind is absent falls back to the running user; any other error,
        // or a reply without arguments, is a failure.
        if (reply.type() == QDBusMessage::ErrorMessage &&
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) {
            return OwnSessionOnly(users);
        }
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return false;
        }
        struct Entry {
            QString user;
            QDBusObjectPath path;
        };
        std::vector<Entry> entries;
        const QDBusArgument array = reply.arguments().at(0).value<QDBusArgument>();
        // Each ListSessions record is a structure of session id, uid, user name, seat and object
        // path; the reads must follow that order, and only the name and path are kept.
        array.beginArray();
        while (!array.atEnd()) {
            QString id;
            uint uid = 0;
            Entry entry;
            QString seat;
            array.beginStructure();
            array >> id >> uid >> entry.user >> seat >> entry.path;
            array.endStructure();
            entries.push_back(entry);
        }
        array.endArray();
        // Cleared only after the session list was read, so the failures above return without
        // touching the caller's list.
        users->clear();
        for (const Entry& entry : entries) {
            QDBusMessage get = QDBusMessage::createMethodCall(service, entry.path.path(),
                                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Get"));
            get << QStringLiteral("org.freedesktop.login1.Session") << QStringLiteral("State");
            // Each session's state is fetched by a separate blocking call of up to 5000 ms; a
            // session whose state cannot be read is skipped, and a user with several matching
            // sessions is added once per session.
            const QDBusMessage state = bus.call(get, QDBus::Block, 5000);
            if (state.type() != QDBusMessage::ReplyMessage || state.arguments().isEmpty()) {
                continue;
            }
            if (takes(state.arguments().at(0).value<QDBusVariant>().variant().toString())) {
                *users << entry.user;
            }
        }
        return true;
    }
};

} // namespace

std::unique_ptr<IAccounts> CreateLinuxAccounts()
{
    return std::make_unique<CLinuxAccounts>();
}

} // namespace plat
