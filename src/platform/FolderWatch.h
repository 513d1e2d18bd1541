#pragma once

// Change notification on a folder and everything below it: a change of a
// file or folder name (created, deleted, renamed) or of a file's contents or
// last-write time anywhere in the subtree signals the watch. Sub-folders made
// after the watch started are watched too. Both platforms use the real file
// system (on the simulated platform it lies under LUMATRA_ROOT).

#include <QString>

#include <memory>

namespace plat {

class CFolderWatch {
public:
    virtual ~CFolderWatch() = default;

    // Starts watching path and its subtree; null (and *error set to an errno
    // value) when path is not a folder or cannot be watched.
    static std::unique_ptr<CFolderWatch> Start(const QString& path, int* error = nullptr);

    // A descriptor that turns readable when a change may have happened.
    virtual int Fd() const = 0;
    // Tests without waiting; once a change was seen the watch stays signalled.
    virtual bool IsSignalled() = 0;
    // The folder given to Start.
    virtual const QString& Path() const = 0;
    // Forgets the changes seen so far and goes on watching as a watch started
    // now would: unsignalled, with the sub-folders made meanwhile. False when
    // that cannot be promised (the folder itself went away or was moved, a
    // sub-folder was moved, or changes were lost); the caller then starts a
    // new watch. Cheaper than a new watch, whose old one the system takes
    // long to close.
    virtual bool Rearm() = 0;
};

} // namespace plat
