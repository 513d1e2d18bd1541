#pragma once

#include <QString>

#include <cstdint>

// An open directory that was checked to belong to a given user, so that what
// is done to it afterwards (changing its access list) applies to that very
// directory even if its path is changed meanwhile.

namespace plat {

class CFolderHandle {
public:
    CFolderHandle() = default;
    ~CFolderHandle();
    CFolderHandle(const CFolderHandle&) = delete;
    CFolderHandle& operator=(const CFolderHandle&) = delete;

    // Opens path when it is an absolute, canonical path (no "." or "..", no
    // link anywhere in it, no trailing slash) of a directory whose owner is
    // uid. Returns 0, or a status of platform/NetShare.h: 3 when it does not
    // exist, 87 when it is not such a path or not a directory, 5 when
    // another user owns it.
    uint32_t OpenOwned(const QString& path, uint32_t uid);

    int Descriptor() const { return m_fd; }

private:
    void Close();
    int m_fd = -1;
};

// path made canonical (links and "." / ".." resolved) when it exists;
// otherwise path cleaned of "." / ".." and doubled slashes.
QString CanonicalFolderPath(const QString& path);

} // namespace plat
