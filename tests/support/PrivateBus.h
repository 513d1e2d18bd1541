#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// A private D-Bus daemon for one test, and the fake system services the test
// starts on it (scripts and python-dbusmock templates of tests/fixtures, run
// with the system's Python). Everything is stopped when the object goes.
// Programs under test find the bus through DBUS_SYSTEM_BUS_ADDRESS
// (Environment()); code in the test process takes a connection.
class CPrivateBus {
public:
    CPrivateBus();
    ~CPrivateBus();
    CPrivateBus(const CPrivateBus&) = delete;
    CPrivateBus& operator=(const CPrivateBus&) = delete;

    // Starts the daemon with a policy that lets its clients own any name and
    // call anything, followed by the policy files given (the daemon refuses
    // to start on one it cannot read). False when the daemon could not be
    // started (the reason is in Error()).
    bool Start(const QStringList& policyFiles = {});
    QString Address() const { return m_address; }
    QString Error() const { return m_error; }
    QString TempPath(const QString& name) const { return m_dir.filePath(name); }

    // Starts a fake service script (a file of tests/fixtures) with
    // "--address <bus>" and the arguments, and waits until it prints READY.
    // False when it did not.
    bool StartFake(const QString& script, const QStringList& arguments);
    // Starts a python-dbusmock template (a file of tests/fixtures, or the
    // name of one of dbusmock's own) as a system service on this bus and
    // waits until busName is owned. False when it is not.
    bool StartMock(const QString& templateName, const QString& busName);

    // A connection of the test to the bus, under a name of its own.
    QDBusConnection Connect(const QString& name);
    // The test's default connection (always the same one).
    QDBusConnection Connection();
    // The environment of a process that should use this bus as its system bus.
    QProcessEnvironment Environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

    // A file of the source tree's tests/fixtures.
    static QString FixturePath(const QString& relative);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    std::vector<std::unique_ptr<QProcess>> m_fakes;
    QStringList m_connections;
    QString m_defaultConnection;
    QString m_address;
    QString m_error;
};
