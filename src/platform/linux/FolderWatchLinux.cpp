#include "platform/FolderWatch.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>

namespace plat {
namespace {

constexpr uint32_t kChangeMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                 IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

// inotify watches one folder per watch descriptor: the subtree is covered by
// one descriptor per folder, and folders that appear later are added as their
// creation events arrive.
class CInotifyFolderWatch : public CFolderWatch {
public:
    CInotifyFolderWatch(int fd, const QString& path) : m_fd(fd), m_path(path) {}
    ~CInotifyFolderWatch() override { ::close(m_fd); }

    // The folder given to Start and its subtree.
    bool AddRoot()
    {
        m_rootWd = AddTree(m_path);
        return m_rootWd >= 0;
    }

    // Watches root and its subtree; root's watch descriptor, -1 on failure.
    int AddTree(const QString& root)
    {
        const int wd = AddOne(root);
        if (wd < 0) {
            return -1;
        }
        QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            AddOne(it.next()); // a folder that vanished meanwhile is no error
        }
        return wd;
    }

    int Fd() const override { return m_fd; }

    bool IsSignalled() override
    {
        alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                Handle(*event);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return m_bSignalled;
    }

    const QString& Path() const override { return m_path; }

    bool Rearm() override
    {
        IsSignalled(); // takes in what happened so far, sub-folders included
        if (m_bTreeLost || m_paths.find(m_rootWd) == m_paths.end()) {
            return false;
        }
        m_bSignalled = false;
        return true;
    }

private:
    int AddOne(const QString& path)
    {
        const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), kChangeMask | IN_ONLYDIR);
        if (wd >= 0) {
            m_paths[wd] = path;
        }
        return wd;
    }

    void Handle(const inotify_event& event)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            m_bSignalled = true;
            m_bTreeLost = true; // sub-folders made meanwhile may be unwatched
            return;
        }
        if (event.mask & IN_IGNORED) {
            m_paths.erase(event.wd);
            return;
        }
        if ((event.mask & IN_MOVE_SELF) || ((event.mask & IN_MOVED_FROM) && (event.mask & IN_ISDIR))) {
            m_bTreeLost = true; // the paths known for the moved folders are stale
        }
        if (event.mask & kChangeMask) {
            m_bSignalled = true;
        }
        if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)) && event.len > 0) {
            auto it = m_paths.find(event.wd);
            if (it != m_paths.end()) {
                AddTree(it->second + QLatin1Char('/') + QFile::decodeName(event.name));
            }
        }
    }

    int m_fd;
    QString m_path;
    int m_rootWd = -1;
    std::map<int, QString> m_paths;
    bool m_bSignalled = false;
    bool m_bTreeLost = false;
};

} // namespace

std::unique_ptr<CFolderWatch> CFolderWatch::Start(const QString& path, int* error)
{
    if (error) {
        *error = 0;
    }
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        if (error) {
            *error = ENOTDIR;
        }
        return nullptr;
    }
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        if (error) {
            *error = errno;
        }
        return nullptr;
    }
    auto watch = std::make_unique<CInotifyFolderWatch>(fd, path);
    if (!watch->AddRoot()) {
        if (error) {
            *error = errno;
        }
        return nullptr;
    }
    return watch;
}

} // namespace plat
