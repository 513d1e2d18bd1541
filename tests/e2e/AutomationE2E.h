#pragma once

// The automation tests' common ground: lumatra on the simulated system with
// a private session bus and the wireless service, lumatra-phone waiting as
// the profile's phone, and lumatra-cli run as a script runs it.

#include "E2EProgram.h"
#include "SimSystem.h"

#include "support/PrivateBus.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <vector>

namespace e2e {

using CliRun = ProgramRun;

class AutomationE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SetUpSimSystem(&m_sim));
        ASSERT_TRUE(m_bus.Start()) << qPrintable(m_bus.Error());
        m_sim.env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.Address());
        QString problem;
        ASSERT_TRUE(StartSimService(m_sim, &m_service, &problem)) << qPrintable(problem);
        QFile secret(m_sim.env.value(QStringLiteral("LUMATRA_SIM_PASSWORD_FILE")));
        ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
        m_password = QString::fromUtf8(secret.readLine()).trimmed();
    }
    void TearDown() override
    {
        if (!m_sim.root.isEmpty()) {
            QDir(m_sim.root).removeRecursively();
        }
    }

    void StartPhoneAndLumatra()
    {
        StartPhoneAndLumatra({QStringLiteral("--timeout"), QStringLiteral("60"), QStringLiteral("--scenario"),
                              QStringLiteral("copy"), QStringLiteral("--profile"), m_sim.profileName,
                              QStringLiteral("--share"), m_sim.shareName, QStringLiteral("--folder"),
                              m_sim.root + QStringLiteral("/phone/DCIM")});
    }

    // The phone waits for the PC with these options (its scenario).
    void StartPhoneAndLumatra(const QStringList& phoneOptions)
    {
        ASSERT_TRUE(StartListeningPhone(&m_sim, &m_phone, phoneOptions, m_sim.env)) << qPrintable(m_phone.Output());
        StartLumatra();
    }

    void StartLumatra()
    {
        m_lumatra.Start(LumatraProgram(), {}, m_sim.env);
        ASSERT_TRUE(m_lumatra.WaitFor(QStringLiteral("CLumatraBusService::Register com.quillmark.Lumatra")))
            << qPrintable(m_lumatra.Output());
    }

    // lumatra-cli watch (with these options), once it is subscribed.
    void StartWatch(Program* watch, const QStringList& options)
    {
        watch->Start(CliProgram(), options + QStringList{QStringLiteral("watch")}, m_sim.env);
        ASSERT_TRUE(watch->WaitFor(QStringLiteral("watching"))) << qPrintable(watch->Output());
    }

    // The profile's feature level (the high half of its protocol version;
    // tethering needs 2 or 3), before lumatra starts.
    void SetFeatureLevel(int level)
    {
        QFile settings(m_sim.root + QStringLiteral("/var/lib/quillmark/lumatra/Settings.ini"));
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(settings.readAll());
        settings.close();
        text.replace(QStringLiteral("PC_ProtocolVersion=2\n"),
                     QStringLiteral("PC_ProtocolVersion=%1\n").arg((level << 16) | 2));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(text.toUtf8());
    }

    CliRun Cli(const QStringList& arguments, const QByteArray& input = QByteArray())
    {
        return RunProgram(CliProgram(), arguments, m_sim.env, input, 90000);
    }

    // The JSON objects of lumatra-cli's lines.
    static std::vector<QJsonObject> JsonLines(const QString& out)
    {
        std::vector<QJsonObject> objects;
        for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            objects.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
        }
        return objects;
    }

    QJsonObject Status()
    {
        const CliRun status = Cli({QStringLiteral("--json"), QStringLiteral("status")});
        return QJsonDocument::fromJson(status.out.toUtf8()).object();
    }

    QString StatusState() { return Status().value(QStringLiteral("state")).toString(); }

    // Waits until the status says this state; false at the deadline.
    bool WaitForState(const QString& state)
    {
        QDeadlineTimer deadline(kDeadlineMs);
        while (StatusState() != state) {
            if (deadline.hasExpired()) {
                return false;
            }
            QThread::msleep(100);
        }
        return true;
    }

    SimSystem m_sim;
    CPrivateBus m_bus;
    QString m_password;
    Program m_service;
    Program m_phone;
    Program m_lumatra;
};

} // namespace e2e
