// The self-pipe: the handler writes one byte per signal, a socket notifier
// on the read end hands it to the event loop.
#include "platform/ExitSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace plat {

namespace {

// The handled signals; the destructor puts each back to its default action.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe shared with the signal handler; -1 while no watcher is active, and the
// handler then does nothing.
std::atomic<int> g_writeFd{-1};

extern "C" void OnExitSignal(int signal)
{
    // errno is saved and restored because write may change it under the code the signal
    // interrupted.
    const int savedErrno = errno;
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        // The byte carries the signal number, which the read loop passes to onSignal.
        const auto byte = static_cast<unsigned char>(signal);
        // A full pipe drops the byte: enough requests are waiting already.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

struct CExitSignalWatcher::Impl {
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void(int)> onSignal;
    bool active = false;
};

CExitSignalWatcher::CExitSignalWatcher(std::function<void(int signal)> onSignal) : m_impl(std::make_unique<Impl>())
{
    m_impl->onSignal = std::move(onSignal);
    // Only one watcher holds the handlers at a time: when another already published its write end,
    // or the pipe cannot be made, this one stays inactive. O_NONBLOCK keeps the handler from
    // blocking on a full pipe and the read loop from blocking on an empty one.
    if (g_writeFd.load() >= 0 || ::pipe2(m_impl->fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    m_impl->notifier = std::make_unique<QSocketNotifier>(m_impl->fds[0], QSocketNotifier::Read);
    Impl* impl = m_impl.get();
    QObject::connect(m_impl->notifier.get(), &QSocketNotifier::activated, [impl] {
        unsigned char byte = 0;
        // Several signals can arrive before the event loop runs, so each activation drains every
        // byte; the non-blocking read fails once the pipe is empty, ending the loop.
        while (::read(impl->fds[0], &byte, 1) == 1) {
            if (impl->onSignal) {
                impl->onSignal(byte);
            }
        }
    });
    // The write end is published before the handlers are installed, so a signal arriving right
    // after installation already finds the pipe.
    g_writeFd.store(m_impl->fds[1]);
    struct sigaction action {};
    action.sa_handler = OnExitSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART restarts system calls the signal interrupts in the rest of the program.
    action.sa_flags = SA_RESTART;
    m_impl->active = true;
    for (const int signal : kSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            // One failed installation makes the watcher inactive even though the other signals may
            // still be handled.
            m_impl->active = false;
        }
    }
}

CExitSignalWatcher::~CExitSignalWatcher()
{
    // Only a watcher that created its pipe cleans up, so an inactive second watcher leaves the
    // first one's handlers and pipe alone.
    if (m_impl->fds[0] >= 0) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (const int signal : kSignals) {
            ::sigaction(signal, &action, nullptr);
        }
        // The handlers are reset before the write end is cleared, and the notifier is destroyed
        // before its descriptor is closed.
        g_writeFd.store(-1);
        m_impl->notifier.reset();
        ::close(m_impl->fds[0]);
        ::close(m_impl->fds[1]);
    }
}

bool CExitSignalWatcher::IsActive() const
{
    return m_impl->active;
}

} // namespace plat
