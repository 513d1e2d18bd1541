#pragma once

#include <QString>

#include <cstdint>

// A vendor library loaded at run time (a shared object), and the functions it
// exports by name. Since the path comes from a setting, a library is loaded
// only when it and its directory are owned by root or by the running user and
// neither group nor others may write them: nobody else can slip code into the
// privileged service.
class CPluginLibrary {
public:
    CPluginLibrary() = default;
    ~CPluginLibrary(); // unloads
    CPluginLibrary(const CPluginLibrary&) = delete;
    CPluginLibrary& operator=(const CPluginLibrary&) = delete;

    // False when the file is missing, fails the ownership rule or does not
    // load; Error() then says why.
    bool Load(const QString& path);
    // The same for a library that reports its interface version through the
    // function versionFunction (uint32_t (void)): a library without it, or of
    // another version, is not kept.
    bool Load(const QString& path, const char* versionFunction, uint32_t version);
    void Unload();
    bool IsLoaded() const { return m_handle != nullptr; }
    QString Error() const { return m_error; }

    // The address of an exported function, or null.
    void* Symbol(const char* name) const;

    // Whether a file (and its directory) may be loaded under the rule above.
    static bool IsTrustedFile(const QString& path, QString* reason);

private:
    void* m_handle = nullptr;
    QString m_error;
};
