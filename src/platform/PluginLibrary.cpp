/*
 * Loads a shared object with dlopen only after the file and its directory pass an ownership and
 * permission check, then resolves exported functions by name. The versioned Load calls the
 * library's version function and unloads it on a mismatch. The reason for the last failure is kept
 * in m_error.
 */
#include "platform/PluginLibrary.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first test that fails writes *reason and ends the check; a path that stat cannot reach
// counts as missing.
bool Trusted(const QString& path, bool directory, QString* reason)
{
    struct stat info {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0) {
        *reason = QStringLiteral("missing: ") + path;
        return false;
    }
    if (directory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
        *reason = QStringLiteral("not a %1: ").arg(directory ? QStringLiteral("directory") : QStringLiteral("file")) + path;
        return false;
    }
    // The effective uid is compared, so a file owned by the account the process runs as passes as
    // well as one owned by root.
    if (info.st_uid != 0 && info.st_uid != geteuid()) {
        *reason = QStringLiteral("owned by another user: ") + path;
        return false;
    }
    // Only the group and other write bits are refused; the owner's write bit and any read or
    // execute bits pass.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *reason = QStringLiteral("writable by others: ") + path;
        return false;
    }
    return true;
}

} // namespace

CPluginLibrary::~CPluginLibrary()
{
    Unload();
}

bool CPluginLibrary::IsTrustedFile(const QString& path, QString* reason)
{
    const QFileInfo file(path);
    // The file is checked before its directory, and && stops at the first failure, so *reason
    // names the path that failed.
    return Trusted(file.absoluteFilePath(), false, reason) && Trusted(file.absolutePath(), true, reason);
}

bool CPluginLibrary::Load(const QString& path)
{
    // The previous library is closed before anything is checked, so a failed Load leaves nothing
    // loaded.
    Unload();
    m_error.clear();
    if (!IsTrustedFile(path, &m_error)) {
        return false;
    }
    // RTLD_NOW resolves all symbols here, so a missing dependency fails Load rather than a later
    // call; RTLD_LOCAL keeps them out of the global namespace.
    m_handle = dlopen(QFile::encodeName(QFileInfo(path).absoluteFilePath()).constData(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        m_error = QString::fromLocal8Bit(dlerror());
        return false;
    }
    return true;
}

bool CPluginLibrary::Load(const QString& path, const char* versionFunction, uint32_t version)
{
    if (!Load(path)) {
        return false;
    }
    using VersionFn = uint32_t (*)();
    auto reportVersion = reinterpret_cast<VersionFn>(Symbol(versionFunction));
    if (reportVersion == nullptr) {
        m_error = QStringLiteral("no %1: ").arg(QLatin1String(versionFunction)) + path;
        // Unloaded so that IsLoaded reports false for a library that was refused.
        Unload();
        return false;
    }
    const uint32_t reported = reportVersion();
    if (reported != version) {
        m_error = QStringLiteral("interface version %1, not %2: ").arg(reported).arg(version) + path;
        Unload();
        return false;
    }
    return true;
}

void CPluginLibrary::Unload()
{
    if (m_handle != nullptr) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

void* CPluginLibrary::Symbol(const char* name) const
{
    return m_handle != nullptr ? dlsym(m_handle, name) : nullptr;
}
