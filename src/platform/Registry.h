#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

// The machine-wide registry as the program reads it with the ordinary
// registry calls: keys addressed by hive and backslash path (case-insensitive,
// a trailing backslash allowed), typed values. The main program never writes
// the machine hive through here (it has no right to; its changes go through
// the hardware-support driver client); the wireless service, which runs
// privileged, does.
//
// Backends: the simulated platform keeps a typed hive that the simulated
// driver writes (see sim/SimRegistry.h), in memory or, when
// LUMATRA_SIM_REGISTRY names a file, in that file so that several processes
// share it; the Linux platform, which has no registry, shows the sections of
// a root-owned machine file as the keys (see ServiceRegistry.h).

namespace plat {

using RegHive = uint32_t;
constexpr RegHive HKEY_CLASSES_ROOT = 0x80000000u;
constexpr RegHive HKEY_CURRENT_USER = 0x80000001u;
constexpr RegHive HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr RegHive HKEY_USERS = 0x80000003u;

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;
constexpr uint32_t REG_QWORD = 11;

constexpr uint32_t KEY_READ = 0x20019u;

// Results of the registry calls (system error numbers).
constexpr long REG_ERROR_SUCCESS = 0;
constexpr long REG_ERROR_FILE_NOT_FOUND = 2;
constexpr long REG_ERROR_ACCESS_DENIED = 5;
constexpr long REG_ERROR_INVALID_PARAMETER = 87;
constexpr long REG_ERROR_NO_MORE_ITEMS = 259;

// Key paths and value names of 260 characters or more are refused everywhere.
constexpr int kRegMaxPath = 260;

class IRegistry {
public:
    virtual ~IRegistry() = default;

    virtual long KeyExists(RegHive hive, const QString& path) = 0;
    // The value's type and its data bytes exactly as stored (a string is
    // UTF-16LE, with or without its terminating zero as it was written).
    virtual long QueryValue(RegHive hive, const QString& path, const QString& name, uint32_t* type,
                            QByteArray* data) = 0;
    // The subkey at a running index (names as created); REG_ERROR_NO_MORE_ITEMS past the end.
    virtual long EnumKey(RegHive hive, const QString& path, uint32_t index, QString* name) = 0;
    // The value at a running index.
    virtual long EnumValue(RegHive hive, const QString& path, uint32_t index, QString* name, uint32_t* type,
                           QByteArray* data) = 0;

    // Changes. Setting a value creates the missing keys of its path;
    // deleting a key deletes its subtree.
    virtual long SetValue(RegHive hive, const QString& path, const QString& name, uint32_t type,
                          const QByteArray& data) = 0;
    virtual long DeleteValue(RegHive hive, const QString& path, const QString& name) = 0;
    virtual long CreateKey(RegHive hive, const QString& path) = 0;
    virtual long DeleteKey(RegHive hive, const QString& path) = 0;
};

// The process's registry: the simulated hive on the simulated platform, the
// settings-file view on Linux, or what a test installed.
IRegistry& Registry();
// Replaces the process's registry (tests); null returns to the platform's.
void SetRegistry(std::shared_ptr<IRegistry> registry);

// Helpers for the data forms.
QByteArray RegStringData(const QString& text, bool withTerminator);
QString RegStringFromData(const QByteArray& data); // up to the first zero character
// A string value of the process's registry; empty when it is missing or not
// a string.
QString QueryRegString(RegHive hive, const QString& path, const QString& name);

} // namespace plat
