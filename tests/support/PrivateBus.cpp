/*
 * Runs a private dbus-daemon in a temporary folder, and the fake services a test puts on it, as
 * child processes. Start writes the bus configuration, launches the daemon and keeps the address
 * it prints. StartFake, StartMock, Connect and Environment all use that address, so Start must
 * succeed first. Child processes are owned by m_fakes and connections are recorded by name, so the
 * destructor can drop the connections and kill the children.
 */
#include "PrivateBus.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>

#include <atomic>

namespace {

// Generous bounds: the machine may be loaded by several builds.
constexpr int kStartMs = 30000;

// Reads stdout lines until one starts with prefix, skipping the others. Returns false when the
// process ends with nothing left to read, or when no output arrives within kStartMs.
bool WaitForLine(QProcess& process, const QByteArray& prefix, QByteArray* line)
{
    QByteArray buffer;
    // Keeps reading after exit while buffered output remains, so a line printed just before
    // exiting is still found.
    while (process.state() != QProcess::NotRunning || process.bytesAvailable() > 0) {
        if (process.canReadLine()) {
            buffer = process.readLine().trimmed();
            if (buffer.startsWith(prefix)) {
                *line = buffer;
                return true;
            }
            continue;
        }
        if (!process.waitForReadyRead(kStartMs)) {
            return false;
        }
    }
    return false;
}

} // namespace

CPrivateBus::CPrivateBus()
{
    // Numbers each instance's default connection name, so successive buses never share a Qt
    // connection name within the process.
    static std::atomic<int> counter{0};
    m_defaultConnection = QStringLiteral("private-bus-%1").arg(++counter);
}

CPrivateBus::~CPrivateBus()
{
    // Connections are dropped before the daemon is killed.
    for (const QString& name : m_connections) {
        QDBusConnection::disconnectFromBus(name);
    }
    for (auto& fake : m_fakes) {
        fake->kill();
        fake->waitForFinished(kStartMs);
    }
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(kStartMs);
    }
}

bool CPrivateBus::Start(const QStringList& policyFiles)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return false;
    }
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    // A bus that lets its clients own any name and call anything.
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=");
    file.write(m_dir.path().toUtf8());
    file.write("</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n");
    for (const QString& policy : policyFiles) {
        // Paths are HTML-escaped so that characters such as & or < keep the XML valid.
        file.write("<include>" + policy.toHtmlEscaped().toUtf8() + "</include>\n");
    }
    file.write("</busconfig>\n");
    file.close();
    // --print-address makes the daemon write its listening address, a line starting with unix:, on
    // stdout; --nofork keeps it a direct child.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QByteArray line;
    if (!m_daemon.waitForStarted(kStartMs) || !WaitForLine(m_daemon, "unix:", &line)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + QString::fromUtf8(m_daemon.readAllStandardError());
        return false;
    }
    m_address = QString::fromUtf8(line);
    return true;
}

bool CPrivateBus::StartFake(const QString& script, const QStringList& arguments)
{
    auto fake = std::make_unique<QProcess>();
    // Its stderr goes to the test's output, while stdout is kept for the READY line.
    fake->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fake->start(QStringLiteral("/usr/bin/python3"),
                QStringList{script, QStringLiteral("--address"),
                            m_address} +
                    arguments);
    QByteArray line;
    const bool ready = fake->waitForStarted(kStartMs) && WaitForLine(*fake, "READY", &line);
    // Kept even when it failed to start, so the destructor still kills it.
    m_fakes.push_back(std::move(fake));
    if (!ready) {
        m_error = script + QStringLiteral(" did not start");
    }
    return ready;
}

bool CPrivateBus::StartMock(const QString& templateName, const QString& busName)
{
    auto mock = std::make_unique<QProcess>();
    // The mock's system bus is this private bus, through DBUS_SYSTEM_BUS_ADDRESS.
    mock->setProcessEnvironment(Environment());
    mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The mock's stdout is discarded; readiness is judged by ownership of the name on the bus
    // instead.
    mock->setStandardOutputFile(QProcess::nullDevice());
    mock->start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                 QStringLiteral("--template"), templateName});
    QProcess& process = *mock;
    m_fakes.push_back(std::move(mock));
    QDBusConnectionInterface* names = Connection().interface();
    QDeadlineTimer deadline(kStartMs);
    // Polls the bus every 50 ms. waitForFinished returning true means the mock exited, which ends
    // the wait as a failure.
    while (!deadline.hasExpired() && !process.waitForFinished(50)) {
        if (names && names->isServiceRegistered(busName).value()) {
            return true;
        }
    }
    m_error = templateName + QStringLiteral(" did not take ") + busName;
    return false;
}

QDBusConnection CPrivateBus::Connect(const QString& name)
{
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

QDBusConnection CPrivateBus::Connection()
{
    // The first call opens and records the default connection; later calls look it up by name.
    if (!m_connections.contains(m_defaultConnection)) {
        return Connect(m_defaultConnection);
    }
    return QDBusConnection(m_defaultConnection);
}

QProcessEnvironment CPrivateBus::Environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
    return base;
}

QString CPrivateBus::FixturePath(const QString& relative)
{
    return QStringLiteral(LUMATRA_SOURCE_DIR "/tests/fixtures/") + relative;
}
