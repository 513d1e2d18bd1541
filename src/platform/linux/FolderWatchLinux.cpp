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
    explicit CInotifyFolderWatch(int fd) : m_fd(fd) {}
    ~CInotifyFolderWatch() override { ::close(m_fd); }

    bool AddTree(const QString& root)
    {
        if (!AddOne(root)) {
            return false;
        }
        QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            AddOne(it.next()); // a folder that vanished meanwhile is no error
        }
        return true;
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

private:
    bool AddOne(const QString& path)
    {
        const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), kChangeMask | IN_ONLYDIR);
        if (wd < 0) {
            return false;
        }
        m_paths[wd] = path;
        return true;
    }

    void Handle(const inotify_event& event)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            m_bSignalled = true;
            return;
        }
        if (event.mask & IN_IGNORED) {
            m_paths.erase(event.wd);
            return;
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
    std::map<int, QString> m_paths;
    bool m_bSignalled = false;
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
    auto watch = std::make_unique<CInotifyFolderWatch>(fd);
    if (!watch->AddTree(path)) {
        if (error) {
            *error = errno;
        }
        return nullptr;
    }
    return watch;
}

} // namespace plat
