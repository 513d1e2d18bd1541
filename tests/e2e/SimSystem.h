#pragma once

// The demonstration's simulated system for end-to-end tests, made by
// scripts/sim-setup itself (so a fault of the script shows here): a fresh
// root with the demonstration profile, its share in the simulated share
// table, the simulated user's password file and the phone's folder, the
// simulated Wi-Fi with the build's simulated vendor library, and the
// environment that points the programs at it; and its wireless service.

#include "E2EProgram.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <memory>

namespace e2e {

inline QString LumatraProgram()
{
    return QStringLiteral(LUMATRA_BINARY_DIR "/apps/lumatra");
}

inline QString PhoneProgram()
{
    return QStringLiteral(LUMATRA_BINARY_DIR "/tools/phone/lumatra-phone");
}

inline QString ServiceProgram()
{
    return QStringLiteral(LUMATRA_BINARY_DIR "/apps/lumatrad");
}

inline QString CliProgram()
{
    return QStringLiteral(LUMATRA_BINARY_DIR "/apps/lumatra-cli");
}

// The simulated system of scripts/sim-setup: its root and its environment.
struct SimSystem {
    QString root;
    QProcessEnvironment env;
    QString shareName;
    QString profileName;
};

inline bool SetUpSimSystem(SimSystem* system)
{
    QProcess bash;
    bash.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bash.start(QStringLiteral("bash"),
               {QStringLiteral("-c"),
                QStringLiteral("source \"$1\" && sim_setup 1 && register_vendor_library \"$2\" && "
                               "echo \"SIM_ROOT=$SIM_ROOT\" && echo \"SHARE_NAME=$SHARE_NAME\" && "
                               "echo \"PROFILE_NAME=$PROFILE_NAME\" && env"),
                QStringLiteral("sim-setup"), QStringLiteral(LUMATRA_SOURCE_DIR "/scripts/sim-setup"),
                QStringLiteral(LUMATRA_BINARY_DIR)});
    if (!bash.waitForFinished(kDeadlineMs) || bash.exitCode() != 0) {
        return false;
    }
    system->env = QProcessEnvironment::systemEnvironment();
    for (const QString& line : QString::fromUtf8(bash.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const QString name = line.left(equals);
        const QString value = line.mid(equals + 1);
        if (name == QLatin1String("SIM_ROOT")) {
            system->root = value;
        } else if (name == QLatin1String("SHARE_NAME")) {
            system->shareName = value;
        } else if (name == QLatin1String("PROFILE_NAME")) {
            system->profileName = value;
        } else if (name.startsWith(QLatin1String("LUMATRA_")) || name == QLatin1String("QT_QPA_PLATFORM")) {
            system->env.insert(name, value);
        }
    }
    system->env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    // The user of the simulated system reads English (the programs follow
    // the locale variables).
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) {
        system->env.remove(QString::fromLatin1(name));
    }
    system->env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return !system->root.isEmpty() && QFileInfo(system->root).isDir();
}

// Starts the system's wireless service (lumatrad --foreground), waits until
// it serves, and has it create the access point's profile as the pairing's
// setup did (scripts/sim-setup's create_access_point_profile). False, with
// the service's output in *problem, when it did not come up.
inline bool StartSimService(const SimSystem& system, Program* service, QString* problem)
{
    service->Start(ServiceProgram(), {QStringLiteral("--foreground")}, system.env);
    if (!service->WaitFor(QStringLiteral("lumatrad: ready"))) {
        *problem = service->Output();
        return false;
    }
    QProcess bash;
    bash.setProcessEnvironment(system.env);
    bash.setProcessChannelMode(QProcess::MergedChannels);
    bash.start(QStringLiteral("bash"),
               {QStringLiteral("-c"), QStringLiteral("source \"$1\" && create_access_point_profile"),
                QStringLiteral("sim-setup"), QStringLiteral(LUMATRA_SOURCE_DIR "/scripts/sim-setup")});
    if (!bash.waitForFinished(kDeadlineMs) || bash.exitCode() != 0) {
        *problem = QString::fromUtf8(bash.readAll()) + service->Output();
        return false;
    }
    return true;
}

// Starts the simulated phone waiting for the PC at 127.0.0.2 on a port it
// picks itself (a port chosen in advance may be taken by the time the phone
// binds it) and points the system's radio at that port, for the programs
// started afterwards. False when the phone did not listen.
inline bool StartListeningPhone(SimSystem* system, Program* phone, const QStringList& options,
                                const QProcessEnvironment& env)
{
    phone->Start(PhoneProgram(),
                 QStringList{QStringLiteral("--listen"), QStringLiteral("--host"), QStringLiteral("127.0.0.2"),
                             QStringLiteral("--port"), QStringLiteral("0")} +
                     options,
                 env);
    if (!phone->WaitFor(QStringLiteral("LISTEN 127.0.0.2:"))) {
        return false;
    }
    const QRegularExpressionMatch listening =
        QRegularExpression(QStringLiteral("LISTEN 127\\.0\\.0\\.2:(\\d+)")).match(phone->Output());
    if (!listening.hasMatch()) {
        return false;
    }
    // "ADDRESS HOST:PORT NAME CLASS": the phone's address and port.
    QStringList phones = system->env.value(QStringLiteral("LUMATRA_SIM_BT_PHONES")).split(QLatin1Char(' '));
    if (phones.size() < 2) {
        return false;
    }
    phones[1] = QStringLiteral("127.0.0.2:") + listening.captured(1);
    system->env.insert(QStringLiteral("LUMATRA_SIM_BT_PHONES"), phones.join(QLatin1Char(' ')));
    return true;
}

// Starts lumatra-phone as the profile's phone connecting to the system's PC
// (options: its scenario), without waiting for it.
inline void StartConnectingPhone(const SimSystem& system, Program* phone, const QStringList& options)
{
    const QString port = system.env.value(QStringLiteral("LUMATRA_SIM_BT_LISTEN")).section(QLatin1Char(':'), 1);
    phone->Start(PhoneProgram(),
                 QStringList{QStringLiteral("--connect"), QStringLiteral("--port"), port, QStringLiteral("--bind"),
                             QStringLiteral("127.0.0.2"), QStringLiteral("--timeout"), QStringLiteral("60")} +
                     options,
                 system.env);
}

// Starts lumatra-phone as the profile's phone connecting to the system's PC
// (options: its scenario) and returns it once it is connected; a refused
// connection (the PC's server still coming up) is tried again. Null when it
// never connected.
inline std::unique_ptr<Program> StartConnectedPhone(const SimSystem& system, const QStringList& options)
{
    QDeadlineTimer deadline(kDeadlineMs);
    for (;;) {
        auto phone = std::make_unique<Program>();
        StartConnectingPhone(system, phone.get(), options);
        if (phone->WaitForAny({QStringLiteral("CONNECTED"), QStringLiteral("ERROR connect")}) &&
            phone->Output().contains(QLatin1String("CONNECTED"))) {
            return phone;
        }
        if (deadline.hasExpired()) {
            return nullptr;
        }
        QThread::msleep(100);
    }
}

// Runs lumatra-phone as the profile's phone connecting to the system's PC
// (options: its scenario); a refused connection (the PC's server still
// coming up) is retried. The phone's exit code, -1 when it did not end.
inline int RunConnectingPhone(const SimSystem& system, const QStringList& options, QString* output)
{
    QDeadlineTimer deadline(kDeadlineMs);
    for (;;) {
        Program phone;
        StartConnectingPhone(system, &phone, options);
        const bool finished = phone.Finish(90000);
        *output = phone.Output();
        if (!finished) {
            return -1;
        }
        if (output->contains(QLatin1String("CONNECTED")) || deadline.hasExpired()) {
            return phone.ExitCode();
        }
        QThread::msleep(100);
    }
}

} // namespace e2e
