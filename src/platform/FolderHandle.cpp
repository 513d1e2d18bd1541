/*
 * Opens a directory by path only when the path is absolute, clean and free of links, and the
 * opened descriptor names the same file (device and inode) as the resolved path and belongs to the
 * given uid. Failures are reported as status codes of platform/NetShare.h. The handle owns the
 * descriptor: reopening it or destroying it closes the descriptor. CanonicalFolderPath does not
 * use the handle.
 */
#include "platform/FolderHandle.h"

#include "platform/NetShare.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {
constexpr uint32_t SHARE_STATUS_PATH_NOT_FOUND = 3;
} // namespace

CFolderHandle::~CFolderHandle()
{
    Close();
}

void CFolderHandle::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

uint32_t CFolderHandle::OpenOwned(const QString& path, uint32_t uid)
{
    // A failed open therefore leaves the handle at -1, not at the previous directory.
    Close();
    // Comparing with cleanPath refuses ".", "..", doubled slashes and a trailing slash: "/srv/a/"
    // cleans to "/srv/a" and is refused.
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path || path.contains(QChar(0))) {
        return SHARE_STATUS_INVALID_PARAMETER;
    }
    const QByteArray local = QFile::encodeName(path);
    char resolved[PATH_MAX];
    if (::realpath(local.constData(), resolved) == nullptr) {
        return errno == ENOENT ? SHARE_STATUS_PATH_NOT_FOUND : SHARE_STATUS_INVALID_PARAMETER;
    }
    // Any link on the way makes the resolved text differ from the given one.
    if (local != QByteArray(resolved)) {
        return SHARE_STATUS_INVALID_PARAMETER; // a link somewhere on the way
    }
    // O_NOFOLLOW refuses a link as the final component. The path may change between realpath and
    // open, which the comparison below detects.
    const int fd = ::open(local.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? SHARE_STATUS_PATH_NOT_FOUND : SHARE_STATUS_INVALID_PARAMETER;
    }
    struct stat opened {};
    struct stat named {};
    // The directory opened must still be the one the path resolved to.
    if (::fstat(fd, &opened) != 0 || ::stat(resolved, &named) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino || !S_ISDIR(opened.st_mode)) {
        ::close(fd);
        return SHARE_STATUS_INVALID_PARAMETER;
    }
    // Ownership is read from the opened descriptor, not from the name.
    if (opened.st_uid != uid) {
        ::close(fd);
        return SHARE_STATUS_ACCESS_DENIED;
    }
    m_fd = fd;
    return SHARE_STATUS_OK;
}

QString CanonicalFolderPath(const QString& path)
{
    if (path.isEmpty()) {
        return path;
    }
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist; the cleaned path stands in for it
    // then.
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

} // namespace plat
