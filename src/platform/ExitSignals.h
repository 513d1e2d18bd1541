#pragma once

#include <functional>
#include <memory>

// The termination signals as requests on the event loop: SIGTERM (logout, a
// service stop, kill), SIGINT (Ctrl-C) and SIGHUP (the terminal closed) no
// longer end the process at once; each one calls the handler on the thread
// that made the watcher, from its event loop, so that the program can run its
// staged exit. The signal handler itself only writes the signal number to a
// pipe (nothing else is safe in a signal handler).
//
// One watcher at a time in a process; destroying it gives the three signals
// their default action back.

namespace plat {

class CExitSignalWatcher {
public:
    // Installs the handlers; onSignal receives the signal number.
    explicit CExitSignalWatcher(std::function<void(int signal)> onSignal);
    ~CExitSignalWatcher();
    CExitSignalWatcher(const CExitSignalWatcher&) = delete;
    CExitSignalWatcher& operator=(const CExitSignalWatcher&) = delete;

    // False when the handlers could not be installed (the signals then keep
    // their default action).
    bool IsActive() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace plat
