// A process of another user, neither root nor in the group "lumatra" nor
// logged in, reaches the service's sockets but is refused on both channels:
// the service reads its credentials, closes the connection unanswered and
// goes on serving the others.
#include "ServiceFixture.h"

#include "wireless/ServiceProtocol.h"
#include "wireless/ServiceSocketAddress.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace svc;

namespace {

constexpr uid_t kNobody = 65534;

// What the child saw.
enum ChildOutcome {
    kClosedUnanswered = 0,
    kAnswered = 1,
    kNoConnection = 2, // the socket could not be reached at all
    kStillOpen = 3,    // neither an answer nor a close within the bound
    kCannotDrop = 4,   // could not become the other user
};

// Connects to a service socket from a child process running as kNobody, sends
// the request, ends its sending side and reports what came back.
int ExchangeAsNobody(const char* socketName, const QByteArray& request)
{
    sockaddr_un address{};
    if (!ServiceSocketAddress(socketName, &address)) {
        return kNoConnection;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls in the child of a threaded process.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(kCannotDrop);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(kNoConnection);
        }
        (void)::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 20000) <= 0) {
            ::_exit(kStillOpen);
        }
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        ::_exit(n > 0 ? kAnswered : kClosedUnanswered);
    }
    if (child < 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ForeignPeerTest : public ServiceTest {};

TEST_F(ForeignPeerTest, AnotherUsersProcessIsRefusedOnBothChannels)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "becoming another user needs root";
    }
    // Everyone may pass through the root to the sockets: the check under test
    // is the service's own, not the file system's.
    ASSERT_EQ(::chmod(QFile::encodeName(m_root.path()).constData(), 0755), 0);
    StartCommandChannel(0);
    StartTetheringChannel();
    struct stat socketStat {};
    ASSERT_EQ(::stat(QFile::encodeName(ServiceSocketPath(kCommandSocketName)).constData(), &socketStat), 0);
    const bool openToOthers = (socketStat.st_mode & S_IWOTH) != 0;

    const int command = ExchangeAsNobody(kCommandSocketName, EncodeText(QStringLiteral("5")));
    const int tethering = ExchangeAsNobody(kTetheringSocketName, EncodeInt32(TETHERING_COMMAND_OFF));
    if (!openToOthers) {
        // The group "lumatra" exists here: the socket's mode keeps others out.
        EXPECT_EQ(command, kNoConnection);
        EXPECT_EQ(tethering, kNoConnection);
        return;
    }
    EXPECT_EQ(command, kClosedUnanswered);
    EXPECT_EQ(tethering, kClosedUnanswered);
    const QStringList trace = Trace();
    EXPECT_EQ(trace.filter(QStringLiteral("CommandPipeThread refused a client (uid 65534)")).size(), 1)
        << qPrintable(trace.join(QString()));
    EXPECT_EQ(trace.filter(QStringLiteral("TetheringPipeThread refused a client (uid 65534)")).size(), 1);
    EXPECT_EQ(m_helper.Restores(), 0) << "the refused OFF record did nothing";

    // The service still serves its own users.
    EXPECT_EQ(Ask(QStringLiteral("5")), QStringLiteral("10,0"));
}

} // namespace
