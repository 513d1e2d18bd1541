// The I/O thread's watches on the share folders of the current user's profiles.

#include "TransportFixture.h"

#include "platform/FolderWatch.h"
#include "store/DataBase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace transport_test;

namespace {

// kMe is the id handed to the thread as the current user's. kOther marks profiles of another user,
// whose folders are never watched.
const QString kMe = QStringLiteral("S-1-22-1-1000");
const QString kOther = QStringLiteral("S-1-22-1-1001");

// Appending one byte creates the file or changes it, and either must count as a change in the
// watched tree.
void Touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write("x");
}

class FolderWatchTest : public ::testing::Test {
protected:
    void Register(std::vector<CWatchedProfile> profiles)
    {
        // The lambda holds its own copy of the profiles, so it stays valid after this call
        // returns.
        io.thread->SetProfileSource([profiles] { return profiles; }, kMe);
        // The watches must stand before the test changes a folder.
        ASSERT_TRUE(io.PostAndWait(WM_APP_FOLDER_NOTIFY, 2, THREAD_REQUEST_FOLDER_LPARAM_REGISTER));
    }

    // Members are built in order, so the recorder's window exists before the I/O thread is told of
    // it. In reverse, the thread is stopped and joined before the recorder and the folders go
    // away.
    QTemporaryDir mine;
    QTemporaryDir other;
    CRecorder recorder;
    StartedThread io{false, recorder.Hwnd()};
};

TEST_F(FolderWatchTest, AChangeAnywhereBelowIsReportedOnce)
{
    ASSERT_TRUE(QDir(mine.path()).mkpath(QStringLiteral("a/b")));
    Register({{kMe, mine.path()}});
    // The file is two levels below the watched folder, so the watch covers the whole tree.
    Touch(mine.filePath(QStringLiteral("a/b/file.txt")));
    auto changed = recorder.WaitFor(WM_APP_FOLDER_CHANGED);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->lParam, 0);

    // The watch fired once and is off until the next register request.
    Touch(mine.filePath(QStringLiteral("again.txt")));
    // 300 ms of virtual time gives the thread several idle steps in which a still-armed watch
    // would report.
    RunFor(*io, 300);
    EXPECT_EQ(recorder.Count(WM_APP_FOLDER_CHANGED), 0);
}

TEST_F(FolderWatchTest, WatchesNeedAnExistingFolder)
{
    int error = 0;
    // A missing path and a plain file both fail with a nonzero error code, and only a directory
    // gives a watch.
    EXPECT_FALSE(plat::CFolderWatch::Start(mine.filePath(QStringLiteral("missing")), &error));
    EXPECT_NE(error, 0);
    Touch(mine.filePath(QStringLiteral("plain")));
    EXPECT_FALSE(plat::CFolderWatch::Start(mine.filePath(QStringLiteral("plain")), &error));
    auto watch = plat::CFolderWatch::Start(mine.path(), &error);
    ASSERT_TRUE(watch);
    EXPECT_FALSE(watch->IsSignalled());
    ASSERT_TRUE(QDir(mine.path()).mkdir(QStringLiteral("new")));
    // This is checked at once after mkdir, so the signal shows without the I/O thread or a clock
    // step.
    EXPECT_TRUE(watch->IsSignalled());
}

// A register request for a folder watched already keeps it watched.
TEST_F(FolderWatchTest, ARepeatedRegisterRequestKeepsWatching)
{
    Register({{kMe, mine.path()}});
    Register({{kMe, mine.path()}});
    Touch(mine.filePath(QStringLiteral("file.txt")));
    EXPECT_TRUE(recorder.WaitFor(WM_APP_FOLDER_CHANGED));
    RunFor(*io, 300);
    EXPECT_EQ(recorder.Count(WM_APP_FOLDER_CHANGED), 0);
}

TEST_F(FolderWatchTest, RearmForgetsChangesUnlessTheTreeMoved)
{
    ASSERT_TRUE(QDir(mine.path()).mkpath(QStringLiteral("a/b")));
    auto watch = plat::CFolderWatch::Start(mine.path());
    ASSERT_TRUE(watch);
    EXPECT_EQ(watch->Path(), mine.path());
    Touch(mine.filePath(QStringLiteral("a/b/f")));
    // Rearm drops the change already seen in a/b, so the watch reads as unsignalled again.
    ASSERT_TRUE(watch->Rearm());
    EXPECT_FALSE(watch->IsSignalled());
    ASSERT_TRUE(QDir(mine.path()).mkdir(QStringLiteral("c")));
    // Rearming after c was created takes the new sub-folder in, so a change inside c signals the
    // watch.
    ASSERT_TRUE(watch->Rearm());
    Touch(mine.filePath(QStringLiteral("c/f")));
    EXPECT_TRUE(watch->IsSignalled());

    // A moved sub-folder leaves its watch with a stale path: no re-arming.
    ASSERT_TRUE(QDir(mine.path()).rename(QStringLiteral("a"), QStringLiteral("z")));
    EXPECT_FALSE(watch->Rearm());
}

TEST_F(FolderWatchTest, OnlyTheCurrentUsersExistingFoldersAreWatched)
{
    // Neither the other user's folder nor the current user's missing folder gets a watch, so the
    // touch goes unreported.
    Register({{kOther, other.path()}, {kMe, mine.path() + QStringLiteral("/missing")}});
    Touch(other.filePath(QStringLiteral("f")));
    RunFor(*io, 300);
    EXPECT_EQ(recorder.Count(WM_APP_FOLDER_CHANGED), 0);

    // Two profiles on one folder: one watch, one notice.
    Register({{kMe, mine.path()}, {kMe, mine.path()}});
    Touch(mine.filePath(QStringLiteral("f")));
    ASSERT_TRUE(recorder.WaitFor(WM_APP_FOLDER_CHANGED));
    RunFor(*io, 300);
    EXPECT_EQ(recorder.Count(WM_APP_FOLDER_CHANGED), 0);
}

TEST_F(FolderWatchTest, UnregisterStopsTheWatches)
{
    Register({{kMe, mine.path()}});
    // The same wParam with the unregister value removes the watches set by Register.
    ASSERT_TRUE(io.PostAndWait(WM_APP_FOLDER_NOTIFY, 2, THREAD_REQUEST_FOLDER_LPARAM_UNREGISTER));
    Touch(mine.filePath(QStringLiteral("f")));
    RunFor(*io, 300);
    EXPECT_EQ(recorder.Count(WM_APP_FOLDER_CHANGED), 0);
}

TEST(FolderWatchStoreTest, TheStoreGivesTheCurrentUsersFolders)
{
    QTemporaryDir mine;
    QTemporaryDir other;
    CDataBase store;
    // No SetProfileSource is given, so the thread takes its profiles from the store instance set
    // here. The current user's id comes from the store's app data.
    CDataBase::SetInstance(&store);
    store.GetAppData().m_strUserSID.Set(kMe);
    CDataSetProfile profileOther;
    profileOther.PC_UserSID.Set(kOther);
    profileOther.PC_FolderPath.Set(other.path());
    store.AddProfile(profileOther);
    CDataSetProfile profileMine;
    profileMine.PC_UserSID.Set(kMe);
    profileMine.PC_FolderPath.Set(mine.path());
    store.AddProfile(profileMine);

    CRecorder recorder;
    auto thread = CreateFileSharingUtilityThread(false);
    ASSERT_TRUE(thread->StartThread());
    plat::PostThreadMessage(thread->GetThreadId(), WM_APP_THREAD_SETWINDOW, 0, recorder.Hwnd());
    plat::PostThreadMessage(thread->GetThreadId(), WM_APP_FOLDER_NOTIFY, 2, THREAD_REQUEST_FOLDER_LPARAM_REGISTER);
    EXPECT_TRUE(WaitHandled(*thread, 2)); // the window, then the watches
    Touch(other.filePath(QStringLiteral("f")));
    // The other user's folder is touched first, and 200 ms of virtual time shows it brings no
    // notice.
    RunFor(*thread, 200);
    EXPECT_EQ(recorder.Count(WM_APP_FOLDER_CHANGED), 0);
    Touch(mine.filePath(QStringLiteral("f")));
    EXPECT_TRUE(recorder.WaitFor(WM_APP_FOLDER_CHANGED));
    // The thread is stopped before the store is detached and then destroyed at the end of the
    // scope.
    thread->StopAndJoin();
    CDataBase::SetInstance(nullptr);
}

} // namespace
