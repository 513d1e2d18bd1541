// The service's life: it offers nothing until a back end is ready, serves
// both channels once it is, and leaves nothing running when it stops. The
// command words and the uninstall clean-up.
#include "ServiceFixture.h"

#include "platform/Accounts.h"
#include "platform/PrivateProfile.h"
#include "platform/WinVersion.h"
#include "service/LumatradApp.h"
#include "service/ServiceCleanup.h"
#include "service/ServiceHost.h"
#include "service/ServiceSignals.h"
#include "service/ServiceStore.h"
#include "store/DataValue.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace svc;

namespace {

// MakeHost moves the fixture's controller into the host. After that, m_controller is empty and
// StartCommandChannel must not be called. The back ends stay reachable through m_vendor and
// m_hosted.
class ServiceHostTest : public ServiceTest {
protected:
    // The host over the fixture's sim back ends; the helper stays the
    // fixture's (the host gets one of its own kind to own).
    std::unique_ptr<CServiceHost> MakeHost(uint16_t osId, std::atomic<bool>* ready)
    {
        CServiceHost::Parts parts;
        parts.controller = std::move(m_controller);
        auto helper = std::make_unique<CSimWifiHelper>();
        // A raw pointer to the helper the host owns. It is valid only while the host lives.
        m_hostHelper = helper.get();
        parts.helper = std::move(helper);
        parts.osId = osId;
        // The host calls this once a back end is ready. The tests poll the flag instead of waiting
        // on a signal.
        parts.ready = [ready] { *ready = true; };
        return std::make_unique<CServiceHost>(std::move(parts), m_policy);
    }

    static bool SocketExists(const char* name) { return QFileInfo::exists(ServiceSocketPath(name)); }

    CSimWifiHelper* m_hostHelper = nullptr;
};

// With no adapter, the host keeps retrying initialisation. The clock moves 1000 ms per step, for
// at most 1000 steps, until three attempts are traced. A stop then ends Run with 0, without the
// ready callback and without either socket file.
TEST_F(ServiceHostTest, StopDuringTheWaitForABackEndEndsCleanlyWithoutChannels)
{
    m_hosted->SetAdapterPresent(false);
    std::atomic<bool> ready{false};
    auto host = MakeHost(plat::CWinVersion::OS_LATER, &ready);
    auto run = std::async(std::launch::async, [&] { return host->Run(); });
    auto& clock = plat::CTimerService::Instance();
    for (int i = 0; i < 1000 && Trace().filter(QStringLiteral("ServiceMain cWireless.Initialize")).size() < 3; ++i) {
        clock.Advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(Trace().filter(QStringLiteral("ServiceMain cWireless.Initialize")).size(), 3);
    host->RequestStop();
    EXPECT_EQ(run.get(), 0);
    EXPECT_FALSE(ready);
    EXPECT_FALSE(SocketExists(kCommandSocketName));
    EXPECT_FALSE(SocketExists(kTetheringSocketName));
}

// After 2000 ms of virtual time the adapter appears. The loop moves the clock 100 ms per step, for
// at most 2000 steps, until the host reports ready. Both channels must then answer.
TEST_F(ServiceHostTest, ServesOnceTheBackEndIsReadyAndLeavesNothingRunning)
{
    m_hosted->SetAdapterPresent(false);
    std::atomic<bool> ready{false};
    CSimWirelessBackend* hosted = m_hosted;
    auto host = MakeHost(plat::CWinVersion::OS_LATER, &ready);
    auto run = std::async(std::launch::async, [&] { return host->Run(); });
    auto& clock = plat::CTimerService::Instance();
    clock.Advance(2000);
    hosted->SetAdapterPresent(true);
    for (int i = 0; i < 2000 && !ready; ++i) {
        clock.Advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(ready);
    EXPECT_EQ(Ask(QStringLiteral("14,0")), QStringLiteral("0"));
    EXPECT_EQ(Ask(QStringLiteral("12")), QStringLiteral("0"));
    EXPECT_TRUE(hosted->IsAccessPointUp());
    // A tethering profile left behind by an earlier run is recorded.
    WriteServiceValue(kValueLastWiFiIf, plat::REG_BINARY, QByteArray(16, '\1'));
    WriteServiceString(kValueLastWiFiProfile, QStringLiteral("LUMATRA_TETHERING"));
    host->RequestStop();
    // The clock keeps moving while Run is collected, so any wait the shutdown makes on the process
    // clock comes to its end.
    EXPECT_EQ(WithClockRunning([&] { return run.get(); }, 100), 0);
    EXPECT_TRUE(Trace().join(QString()).contains(QStringLiteral("ServiceMain Exit")));
    EXPECT_FALSE(hosted->IsAccessPointUp());
    EXPECT_FALSE(hosted->IsInitialized());
    // The profile value written just before the stop is gone after it. Stopping removed the
    // tethering profile that had been recorded.
    QString profile;
    EXPECT_EQ(ReadServiceString(kValueLastWiFiProfile, &profile), plat::REG_ERROR_FILE_NOT_FOUND);
}

// Command words match in any case with a leading / or -. A bare or longer word counts as no
// argument (Managed). The first command word decides, "--foreground" yields to a later one, and
// help or version anywhere wins.
TEST(LumatradArguments, FirstCommandWordWins)
{
    using Action = CLumatradApp::Action;
    const struct {
        QStringList arguments;
        Action action;
    } table[] = {
        {{QStringLiteral("/install")}, Action::Install},
        {{QStringLiteral("-REMOVE")}, Action::Remove},
        {{QStringLiteral("/Uninstall")}, Action::Remove},
        {{QStringLiteral("-unshare")}, Action::Unshare},
        {{QStringLiteral("-remove"), QStringLiteral("/install")}, Action::Remove},
        {{QStringLiteral("remove")}, Action::Managed},
        {{QStringLiteral("/installer")}, Action::Managed},
        {{}, Action::Managed},
        {{QStringLiteral("--foreground")}, Action::Foreground},
        {{QStringLiteral("--foreground"), QStringLiteral("/unshare")}, Action::Unshare},
        // Printing never acts, wherever it is asked for.
        {{QStringLiteral("/install"), QStringLiteral("--help")}, Action::Help},
        {{QStringLiteral("-h")}, Action::Help},
        {{QStringLiteral("/remove"), QStringLiteral("--version")}, Action::Version},
    };
    for (const auto& row : table) {
        EXPECT_EQ(CLumatradApp::ParseArguments(row.arguments), row.action) << qPrintable(row.arguments.join(' '));
    }
}

class ServiceCleanupTest : public ServiceTest {
protected:
    // Writes a PC_FolderName entry in the settings file. The section is the one
    // CSettingsFile::SectionName derives from the profile's machine key path.
    static void AddProfile(const QString& uuid, const QString& shareName)
    {
        QString section;
        ASSERT_TRUE(CSettingsFile::SectionName(plat::HKEY_LOCAL_MACHINE, kProfileKeyPath + uuid + QLatin1Char('\\'),
                                               &section));
        ASSERT_TRUE(plat::CPrivateProfile::WriteString(CSettingsFile::Path(), section, QStringLiteral("PC_FolderName"),
                                                       shareName));
    }
};

// One active session name appears twice and another has no account. Each known user, including the
// background one, is stopped once, in order. Of the three profiles, only the share name of the
// LUMATRA_ form is removed; "C$" and the empty name are kept.
TEST_F(ServiceCleanupTest, StopsEveryUsersProgramAndRemovesOnlyOwnShares)
{
    PrepareSettingsFile(false);
    auto accounts = std::make_shared<plat::CSimAccounts>();
    accounts->AddUser(QStringLiteral("alice"), 1001);
    accounts->AddUser(QStringLiteral("bob"), 1002);
    accounts->AddUser(QStringLiteral("carol"), 1003);
    accounts->SetActiveSessions({QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("alice"),
                                 QStringLiteral("ghost")});
    // Logged on but not in front: another user's console, a remote login.
    accounts->SetBackgroundSessions({QStringLiteral("carol")});
    plat::SetAccounts(accounts);
    const QString own = QStringLiteral("LUMATRA_0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
    AddProfile(QStringLiteral("0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B"), own);
    AddProfile(QStringLiteral("1F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B"), QStringLiteral("C$"));
    AddProfile(QStringLiteral("2F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B"), QString());

    QStringList stopped;
    QStringList removed;
    bool wirelessDeleted = false;
    CServiceCleanup::Hooks hooks;
    hooks.stopUserProgram = [&](const QString& user, uint32_t uid) {
        stopped << QStringLiteral("%1:%2").arg(user).arg(uid);
        return true;
    };
    hooks.removeShare = [&](const QString& name) {
        removed << name;
        return true;
    };
    hooks.deleteWirelessProfiles = [&] { wirelessDeleted = true; };
    CServiceCleanup(hooks).Run();
    plat::SetAccounts(nullptr);

    uint32_t stop = 0;
    // The clean-up leaves the stop value set to 1 in the service store.
    EXPECT_EQ(ReadServiceDWord(kValueStop, &stop), plat::REG_ERROR_SUCCESS);
    EXPECT_EQ(stop, 1u);
    EXPECT_EQ(stopped,
              (QStringList{QStringLiteral("alice:1001"), QStringLiteral("bob:1002"), QStringLiteral("carol:1003")}));
    EXPECT_EQ(removed, QStringList{own});
    EXPECT_TRUE(wirelessDeleted);
}

// An installed service lives in sbin and finds the main program in bin; in a
// build tree the programs lie side by side.
TEST(ServiceCleanupNames, MainProgramBesideTheServiceOrInTheInstalledBin)
{
    // A directory named sbin, with or without a trailing slash, maps to its sibling bin. Any other
    // directory is taken to hold the main program itself.
    EXPECT_EQ(CServiceCleanup::MainProgramPath(QStringLiteral("/usr/sbin")), QStringLiteral("/usr/bin/lumatra"));
    EXPECT_EQ(CServiceCleanup::MainProgramPath(QStringLiteral("/usr/local/sbin/")),
              QStringLiteral("/usr/local/bin/lumatra"));
    EXPECT_EQ(CServiceCleanup::MainProgramPath(QStringLiteral("/opt/build/apps")), QStringLiteral("/opt/build/apps/lumatra"));
}

// The user's program is ended by SIGTERM where its stop request cannot reach
// it; other processes of the user, and programs of other names, keep running.
TEST(ServiceCleanupNames, EndUserProgramsEndsOnlyTheNamedProgramOfTheUser)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A symbolic link to sleep gives a process that carries the program's name. The second process
    // runs the same binary under its own name.
    const QString program = dir.filePath(QStringLiteral("lumatra-under-test"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sleep"), program));
    QProcess named;
    named.start(program, {QStringLiteral("60")});
    QProcess other;
    other.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(named.waitForStarted());
    ASSERT_TRUE(other.waitForStarted());

    // With a uid one above the tester's, the named process is not touched and keeps running.
    EXPECT_EQ(CServiceCleanup::EndUserPrograms(::geteuid() + 1, QStringLiteral("lumatra-under-test"), 200), 0)
        << "another user's view finds nothing";
    EXPECT_EQ(named.state(), QProcess::Running);

    EXPECT_EQ(CServiceCleanup::EndUserPrograms(::geteuid(), QStringLiteral("lumatra-under-test"), 5000), 0);
    EXPECT_TRUE(named.waitForFinished(5000));
    // CrashExit is how QProcess reports an end by signal rather than a normal exit.
    EXPECT_EQ(named.exitStatus(), QProcess::CrashExit) << "ended by the signal";
    EXPECT_EQ(other.state(), QProcess::Running);
    other.kill();
    other.waitForFinished();
}

// On a simulated system (a relocated root) the clean-up ends only the
// programs of that system: another simulated system's program on the same
// machine, started with another root, keeps running.
TEST(ServiceCleanupNames, EndUserProgramsOfASimulatedSystemEndsOnlyItsOwn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("lumatra-under-test"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sleep"), program));
    const QByteArray saved = qgetenv("LUMATRA_ROOT");
    const auto startWithRoot = [&program](QProcess& process, const QString& root) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LUMATRA_ROOT"), root);
        process.setProcessEnvironment(environment);
        process.start(program, {QStringLiteral("60")});
        return process.waitForStarted();
    };
    QProcess own;
    QProcess other;
    ASSERT_TRUE(startWithRoot(own, dir.filePath(QStringLiteral("system-a"))));
    ASSERT_TRUE(startWithRoot(other, dir.filePath(QStringLiteral("system-b"))));

    // Only the service's root tells the two processes apart. With it set to system-a, only the
    // process started with that root ends. The previous value is restored before checking.
    qputenv("LUMATRA_ROOT", dir.filePath(QStringLiteral("system-a")).toUtf8());
    EXPECT_EQ(CServiceCleanup::EndUserPrograms(::geteuid(), QStringLiteral("lumatra-under-test"), 5000), 0);
    saved.isNull() ? qunsetenv("LUMATRA_ROOT") : qputenv("LUMATRA_ROOT", saved);
    EXPECT_TRUE(own.waitForFinished(5000));
    EXPECT_FALSE(other.waitForFinished(300)) << "another simulated system's program was ended";
    other.kill();
    other.waitForFinished();
}

// Any member of the settings folder's group may put a FIFO in the settings
// file's place: the root service's clean-up must not wait on it.
TEST_F(ServiceCleanupTest, AFifoInPlaceOfTheSettingsFileDoesNotHoldTheCleanUp)
{
    // The settings file is replaced by a FIFO, where a plain open for reading would block until a
    // writer comes. ProfileShareNames must return within 10 s with no names. If it does not, a
    // non-blocking open for writing releases the blocked reader, so the future can still be
    // collected.
    PrepareSettingsFile(false);
    const QByteArray fifo = QFile::encodeName(CSettingsFile::Path());
    ASSERT_EQ(::unlink(fifo.constData()), 0);
    ASSERT_EQ(::mkfifo(fifo.constData(), 0660), 0);
    auto names = std::async(std::launch::async, [] { return CServiceCleanup::ProfileShareNames(); });
    const bool returned = names.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        ::close(::open(fifo.constData(), O_WRONLY | O_NONBLOCK)); // frees the blocked open
    }
    EXPECT_TRUE(returned) << "the clean-up waits on a FIFO";
    EXPECT_TRUE(names.get().isEmpty());
}

// A stop that comes while the clean-up runs (it may wait a minute for each
// user's program) is acted on at once.
TEST(ServiceSignals, AStopDuringALongCleanUpIsActedOnAtOnce)
{
    // SIGUSR1 starts the clean-up callback, which blocks until released. SIGTERM raised meanwhile
    // must reach the stop callback before that release. Only the first stop sets the promise,
    // since a second set_value would throw.
    std::promise<void> cleanupStarted;
    std::promise<void> releaseCleanup;
    std::shared_future<void> released = releaseCleanup.get_future().share();
    std::promise<void> stopped;
    std::atomic<int> stops{0};
    {
        CServiceSignals signals(
            [&] {
                if (stops++ == 0) {
                    stopped.set_value();
                }
            },
            [&] {
                cleanupStarted.set_value();
                released.wait();
            });
        signals.Raise(SIGUSR1);
        ASSERT_EQ(cleanupStarted.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(signals.CleanupRunning());
        signals.Raise(SIGTERM);
        EXPECT_EQ(stopped.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the stop waits for the clean-up";
        releaseCleanup.set_value();
    }
    // Ending the signals object at the close of the block added no further stop call.
    EXPECT_EQ(stops.load(), 1);
}

// The lowercase identifier is accepted. The rejected names are an empty suffix, an identifier one
// character short, other names, a lowercase prefix, a trailing path, and leading text.
TEST(ServiceCleanupNames, OnlyTheSystemsOwnShareForm)
{
    EXPECT_TRUE(CServiceCleanup::IsOwnShareName(QStringLiteral("LUMATRA_0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b")));
    for (const char* name : {"LUMATRA_", "LUMATRA_0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5", "C$", "lumatra_x",
                             "LUMATRA_0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B/..", "X_LUMATRA_0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B"}) {
        EXPECT_FALSE(CServiceCleanup::IsOwnShareName(QLatin1String(name))) << name;
    }
}

// The platform's clean-up hook deletes the access point's profile through a
// controller of its own.
TEST_F(ServiceCleanupTest, PlatformHooksDeleteTheAccessPointProfile)
{
    WriteServiceValue(kValueLastWiFiIf, plat::REG_BINARY, QByteArray(16, '\1'));
    WriteServiceString(kValueLastWiFiProfile, QStringLiteral("LUMATRA_TETHERING"));
    // The hooks are built for a directory that does not exist. Profile deletion runs with the
    // clock moving, and it must still remove the recorded profile value. Stopping a user with no
    // account returns false.
    CServiceCleanup::Hooks hooks = CServiceCleanup::PlatformHooks(QStringLiteral("/nonexistent"), plat::CWinVersion::OS_LATER);
    WithClockRunning([&] {
        hooks.deleteWirelessProfiles();
        return 0;
    }, 100);
    QString profile;
    EXPECT_EQ(ReadServiceString(kValueLastWiFiProfile, &profile), plat::REG_ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(hooks.stopUserProgram(QStringLiteral("nobody-here"), 4000000000u));
}

} // namespace
