// The settings folder is shared by the members of one group, any of whom may
// put something else in the settings file's place or hold the folder's lock.
// What another member plants or holds must neither block a program, nor
// change the files of the user whose program finds it.

#include "StoreFixture.h"

#include "platform/PrivateProfile.h"

#include <chrono>
#include <functional>
#include <future>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using plat::CPrivateProfile;

namespace {

constexpr uid_t kNobody = 65534;
// A real-time bound for calls that must return at once: only a call that
// hangs (the fault under test) reaches it.
constexpr auto kHangBound = std::chrono::seconds(10);

class SharedFolderTest : public StoreTest {
protected:
    // Runs fn on another thread; its result, or nothing when it did not
    // return within kHangBound (unblock then frees it, so the test can end).
    template <typename Fn>
    static std::optional<bool> ReturnsInTime(Fn fn, const std::function<void()>& unblock)
    {
        auto result = std::async(std::launch::async, fn);
        if (result.wait_for(kHangBound) == std::future_status::ready) {
            return result.get();
        }
        unblock();
        result.wait();
        return std::nullopt;
    }

    static mode_t ModeOf(const QString& path)
    {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    static gid_t GroupOf(const QString& path)
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_gid : 0;
    }

    // Replaces the settings file with a link to target.
    void PlantLink(const QString& target)
    {
        QFile::remove(SettingsPath());
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(SettingsPath()).constData()), 0);
    }

    // A file of the user whose program runs, outside the settings folder.
    QString VictimsFile(mode_t mode)
    {
        const QString path = m_root.filePath(QStringLiteral("victims-file"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[S]\nk=victim\n");
        file.close();
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    }
};

TEST_F(SharedFolderTest, AFifoInTheFilesPlaceIsRefusedWithoutWaiting)
{
    QFile::remove(SettingsPath());
    const QByteArray fifo = QFile::encodeName(SettingsPath());
    ASSERT_EQ(::mkfifo(fifo.constData(), 0660), 0);
    const auto unblock = [fifo] { ::close(::open(fifo.constData(), O_WRONLY | O_NONBLOCK)); };

    plat::CIniDocument doc;
    const std::optional<bool> loaded = ReturnsInTime([&] { return CPrivateProfile::Load(SettingsPath(), &doc); }, unblock);
    ASSERT_TRUE(loaded.has_value()) << "reading the settings file waits on a FIFO";
    EXPECT_FALSE(*loaded);
    const std::optional<bool> prepared = ReturnsInTime(
        [&] { return CPrivateProfile::PrepareFile(SettingsPath(), QStringLiteral("users"), false); }, unblock);
    ASSERT_TRUE(prepared.has_value()) << "preparing the settings file waits on a FIFO";
    const std::optional<bool> written = ReturnsInTime(
        [&] {
            return CPrivateProfile::WriteString(SettingsPath(), QStringLiteral("S"), QStringLiteral("k"),
                                                QStringLiteral("v"));
        },
        unblock);
    ASSERT_TRUE(written.has_value()) << "a change waits on a FIFO";
    EXPECT_FALSE(*written) << "a file that cannot be read is never written";
}

// Start-up takes away access beyond the file's kind; through a link it took
// it from whatever file or folder of the user the link named.
TEST_F(SharedFolderTest, ALinkInTheFilesPlaceChangesNothingItNames)
{
    const QString victim = VictimsFile(0644);
    PlantLink(victim);
    ASSERT_TRUE(QDir().mkpath(m_root.filePath(QStringLiteral("home"))));
    const QString home = m_root.filePath(QStringLiteral("home"));
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0755), 0);

    CPrivateProfile::PrepareFile(SettingsPath(), QStringLiteral("users"), false);
    EXPECT_EQ(ModeOf(victim), 0644u);
    PlantLink(home);
    CPrivateProfile::PrepareFile(SettingsPath(), QStringLiteral("users"), false);
    EXPECT_EQ(ModeOf(home), 0755u);

    // Nor is the linked file read as the settings, or written through.
    PlantLink(victim);
    plat::CIniDocument doc;
    EXPECT_FALSE(CPrivateProfile::Load(SettingsPath(), &doc));
    EXPECT_FALSE(CPrivateProfile::WriteString(SettingsPath(), QStringLiteral("S"), QStringLiteral("k"),
                                              QStringLiteral("v")));
    EXPECT_EQ(ReadSettings(), QByteArray("[S]\nk=victim\n"));
}

// A link put in the file's place while a replacement is being made lends the
// new file nothing: not its target's group, not its target's mode.
TEST_F(SharedFolderTest, ALinkPlantedDuringAReplacementLendsTheNewFileNothing)
{
    const struct group* users = ::getgrnam("users");
    if (users == nullptr || users->gr_gid == ::getegid()) {
        GTEST_SKIP() << "needs a group \"users\" that the test does not run in";
    }
    const QString victim = VictimsFile(0640);
    ASSERT_EQ(::chown(QFile::encodeName(victim).constData(), static_cast<uid_t>(-1), users->gr_gid), 0);
    ASSERT_TRUE(CPrivateProfile::WriteString(SettingsPath(), QStringLiteral("S"), QStringLiteral("k"),
                                             QStringLiteral("1")));
    bool planted = false;
    CPrivateProfile::SetSaveFault([&](plat::ProfileSaveStage stage) {
        if (stage == plat::ProfileSaveStage::CreateTemp && !planted) {
            planted = true;
            PlantLink(victim);
        }
        return false;
    });
    ASSERT_TRUE(CPrivateProfile::WriteString(SettingsPath(), QStringLiteral("S"), QStringLiteral("k"),
                                             QStringLiteral("2")));
    CPrivateProfile::SetSaveFault(nullptr);
    ASSERT_TRUE(planted);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(SettingsPath()).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(GroupOf(SettingsPath()), users->gr_gid);
    EXPECT_EQ(ModeOf(victim), 0640u);
}

// Another member keeps the folder's lock: a change fails after a bounded
// wait instead of freezing the program, and succeeds once the lock is free.
TEST_F(SharedFolderTest, ALockHeldByAnotherUserFailsAChangeInsteadOfFreezingIt)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "becoming another user needs root";
    }
    // The other user may enter the folder (as a member of its group would).
    for (QString dir = CSettingsFile::Folder(); dir.startsWith(m_root.path()); dir = QFileInfo(dir).path()) {
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    }
    int locked[2];
    int release[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(release), 0);
    const QByteArray folder = QFile::encodeName(CSettingsFile::Folder());
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls in the child of a threaded process.
        ::close(locked[0]);
        ::close(release[1]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(1);
        }
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
            ::_exit(2);
        }
        const char byte = 1;
        (void)::write(locked[1], &byte, 1);
        char ignored = 0;
        (void)::read(release[0], &ignored, 1); // until the parent lets go
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::close(locked[1]);
    ::close(release[0]);
    char byte = 0;
    const bool childLocked = ::read(locked[0], &byte, 1) == 1;
    const auto letGo = [&] {
        if (release[1] >= 0) {
            ::close(release[1]);
            release[1] = -1;
        }
    };
    if (childLocked) {
        CPrivateProfile::SetFolderLockWait(200);
        const std::optional<bool> written = ReturnsInTime(
            [&] {
                return CPrivateProfile::WriteString(SettingsPath(), QStringLiteral("S"), QStringLiteral("k"),
                                                    QStringLiteral("v"));
            },
            letGo);
        EXPECT_TRUE(written.has_value()) << "a change waits for another user's lock without a limit";
        EXPECT_EQ(written, std::optional<bool>(false));
        CPrivateProfile::SetFolderLockWait(-1);
    }
    letGo();
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(locked[0]);
    ASSERT_TRUE(childLocked) << "the other user could not lock the folder, exit " << WEXITSTATUS(status);
    EXPECT_TRUE(CPrivateProfile::WriteString(SettingsPath(), QStringLiteral("S"), QStringLiteral("k"),
                                             QStringLiteral("v")));
}

} // namespace
