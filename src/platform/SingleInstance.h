#pragma once

// One running instance of the main program per user, and one user at a time
// on the machine.
//
// - The user's instance holds a lock in a private directory (mode 0700, owned
//   by the user) and listens on a local socket there. A second start of the
//   same user finds the lock taken and hands its command over that socket.
//   The listener accepts a command only from a peer of the same uid (checked
//   with the peer credentials of the socket, not with anything the peer says).
// - The machine-wide lock is a lock file that every user can lock; while one
//   user's instance holds it, another user's start is refused.
//
// Both live under the system root (LUMATRA_ROOT moves them for tests).

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace plat {

enum class InstanceLock {
    Acquired,       // this process holds the lock now
    HeldElsewhere,  // another process holds it
    Failed          // the lock could not be made (directory unsafe, I/O error)
};

class IUserInstance {
public:
    virtual ~IUserInstance() = default;

    // Takes the user's instance lock; held until the object is destroyed.
    virtual InstanceLock Acquire() = 0;

    // Sends a command to the user's running instance and waits, a bounded
    // time, for its answer. False when none listens or none answered.
    virtual bool SendCommand(int command) = 0;

    // Starts accepting commands (after Acquire succeeded); each accepted
    // command is handed to onCommand on the calling thread's event loop and
    // answered at once.
    virtual bool Listen(std::function<void(int command)> onCommand) = 0;

    // Why the last Acquire failed (the place and the system's reason), for
    // the trace and the user; empty when it did not fail.
    virtual QString FailureText() const { return {}; }
};

class IMachineLock {
public:
    virtual ~IMachineLock() = default;
    // Takes the machine-wide lock; held until the object is destroyed.
    virtual InstanceLock Acquire() = 0;
    // Why the last Acquire failed, as for IUserInstance.
    virtual QString FailureText() const { return {}; }
};

// The user's private runtime directory (a real directory of the user's own,
// mode 0700), made when missing. Under LUMATRA_ROOT it is always
// <root>/run/user/<uid>, so that every relocated root stands on its own. On an
// installed system it is $XDG_RUNTIME_DIR when that is set and private, else
// /run/user/<uid>, else <temp>/lumatra-runtime-<uid>, whichever can be had
// private first. Empty when none can.
QString UserRuntimeDir();

// Makes sure the process has a private runtime directory in XDG_RUNTIME_DIR
// before the toolkit looks for one (call before the application object is
// made): a set and private value is kept as it is; otherwise UserRuntimeDir()
// is put there, for the toolkit and for the programs this one starts. False
// when no private directory could be had (the variable is then left alone).
bool PrepareUserRuntimeDir();

// The user's instance directory: UserRuntimeDir() + "/lumatra".
QString UserInstanceDir();
// The machine-wide lock file: /run/lock/lumatra-exclusive.lock under the root.
QString MachineLockPath();

// One command as the channel carries it: "CMD <n>" and a line feed, at most
// kMaxInstanceCommandBytes bytes in all. True, with n in *command, for a
// command from 1 to 99; anything else is refused.
constexpr int kMaxInstanceCommandBytes = 32;
bool ParseInstanceCommand(const QByteArray& line, int* command);

std::unique_ptr<IUserInstance> CreateUserInstance(const QString& directory = UserInstanceDir());
std::unique_ptr<IMachineLock> CreateMachineLock(const QString& path = MachineLockPath());

} // namespace plat
