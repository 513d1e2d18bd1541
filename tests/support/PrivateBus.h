#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// A private D-Bus daemon for one test, and the fake system services the test
// starts on it (scripts of tests/fixtures, run with the system's Python).
// Everything is stopped when the object goes.
class CPrivateBus {
public:
    CPrivateBus();
    ~CPrivateBus();

    // False when the daemon could not be started (the reason is in Error()).
    bool Start();
    QString Address() const { return m_address; }
    QString Error() const { return m_error; }
    QString TempPath(const QString& name) const { return m_dir.filePath(name); }

    // Starts a fake service script (a file of tests/fixtures) with
    // "--address <bus>" and the arguments, and waits until it prints READY.
    // False when it did not.
    bool StartFake(const QString& script, const QStringList& arguments);

    // A connection of the test to the bus, under a name of its own.
    QDBusConnection Connect(const QString& name);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    std::vector<std::unique_ptr<QProcess>> m_fakes;
    QStringList m_connections;
    QString m_address;
    QString m_error;
};
