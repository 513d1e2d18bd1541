// The remote smartphone view driven over the automation interface: lumatra
// on the simulated system (its simulated viewer) asks the waiting
// lumatra-phone for its screen server, joins the phone's hotspot through the
// wireless service and starts the viewer; lumatra-cli follows the view to
// its end and closes the viewer as its user would.
#include "AutomationE2E.h"

using namespace e2e;

namespace {

QStringList ViewerScenario(const QString& code = QStringLiteral("0"))
{
    return {QStringLiteral("--timeout"), QStringLiteral("60"), QStringLiteral("--scenario"), QStringLiteral("answer"), QStringLiteral("--vnc-host"),
            QStringLiteral("127.0.0.2"), QStringLiteral("--vnc-port"), QStringLiteral("5901"),
            QStringLiteral("--vnc-code"), code};
}

} // namespace

TEST_F(AutomationE2E, ViewerStartedAndClosedOverTheBus)
{
    StartPhoneAndLumatra(ViewerScenario());
    EXPECT_EQ(Cli({QStringLiteral("view"), QStringLiteral("--stop")}).exit, 6) << "no viewer runs yet";

    Program view;
    view.Start(CliProgram(), {QStringLiteral("--json"), QStringLiteral("view")}, m_sim.env);
    ASSERT_TRUE(m_lumatra.WaitFor(QStringLiteral("CVncStealthDlg::OnVncNotify viewer window")))
        << qPrintable(m_lumatra.Output()) << qPrintable(m_phone.Output());
    ASSERT_TRUE(WaitForState(QStringLiteral("viewer"))) << qPrintable(m_lumatra.Output());
    EXPECT_TRUE(m_phone.WaitFor(QStringLiteral("RECV VNC_START"))) << qPrintable(m_phone.Output());
    EXPECT_TRUE(m_service.WaitFor(QStringLiteral("ExecuteCommand Tethering ON[00000000]")))
        << qPrintable(m_service.Output());

    // While the viewer shows the phone's screen, other features are refused.
    EXPECT_EQ(Cli({QStringLiteral("view")}).exit, 3);
    EXPECT_EQ(Cli({QStringLiteral("copy"), QStringLiteral("--no-wait")}).exit, 3);

    EXPECT_EQ(Cli({QStringLiteral("view"), QStringLiteral("--stop")}).exit, 0);
    ASSERT_TRUE(view.Finish()) << qPrintable(view.Output());
    EXPECT_EQ(view.ExitCode(), 0) << qPrintable(view.Output());
    const std::vector<QJsonObject> lines = JsonLines(view.Output());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().value(QStringLiteral("event")).toString(), QStringLiteral("finished"));
    EXPECT_EQ(lines.back().value(QStringLiteral("result")).toInt(-1), 0) << qPrintable(view.Output());

    // The engine ended the view and gave the Wi-Fi back.
    EXPECT_TRUE(m_lumatra.WaitFor(QStringLiteral("Act_UserVncStop Status<STS_VNC_STARTING>")))
        << qPrintable(m_lumatra.Output());
    EXPECT_TRUE(m_service.WaitFor(QStringLiteral("ExecuteCommand Tethering OFF[00000000]")))
        << qPrintable(m_service.Output());
    EXPECT_TRUE(WaitForState(QStringLiteral("idle")));
}

// The phone refuses: the view ends with the progress window's result and
// message, and lumatra-cli with a failure.
TEST_F(AutomationE2E, ViewerRefusedByThePhoneReportsTheWindowsResult)
{
    StartPhoneAndLumatra(ViewerScenario(QStringLiteral("239")));
    const CliRun view = Cli({QStringLiteral("--json"), QStringLiteral("view")});
    EXPECT_EQ(view.exit, 1) << qPrintable(view.out) << qPrintable(m_lumatra.Output());
    const std::vector<QJsonObject> lines = JsonLines(view.out);
    ASSERT_FALSE(lines.empty()) << qPrintable(m_lumatra.Output());
    EXPECT_EQ(lines.back().value(QStringLiteral("result")).toInteger(), 0x8100000C) << qPrintable(view.out);
    EXPECT_EQ(lines.back().value(QStringLiteral("text")).toString(),
              QStringLiteral("The remote view server could not be started."));
    EXPECT_TRUE(WaitForState(QStringLiteral("idle")));
}
