/*
 * Reads and writes named values under kLumatraKeyPath in HKEY_LOCAL_MACHINE of one of two registry
 * back ends, picked by File. Every read goes through Query, which returns the stored type, or
 * REG_NONE on any error. Each typed reader therefore accepts only its own type and reports
 * everything else as false. Numbers travel as four little-endian bytes in both directions. Prepare
 * and Path hand off to the platform layer.
 */
#include "store/MachineStore.h"

#include "platform/Registry.h"
#include "platform/ServiceRegistry.h"
#include "store/DataValue.h"

namespace {

// Machine maps to plat::Registry; any other File value maps to plat::ServiceRegistry.
plat::IRegistry& RegistryOf(CMachineStore::File file)
{
    return file == CMachineStore::File::Machine ? plat::Registry() : plat::ServiceRegistry();
}

// The value's type, or REG_NONE when it cannot be read.
uint32_t Query(CMachineStore::File file, const QString& name, QByteArray* data)
{
    // Starts as REG_NONE, so a failed query never reports a stale type.
    uint32_t type = plat::REG_NONE;
    if (RegistryOf(file).QueryValue(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, name, &type, data) !=
        plat::REG_ERROR_SUCCESS) {
        return plat::REG_NONE;
    }
    return type;
}

bool Set(CMachineStore::File file, const QString& name, uint32_t type, const QByteArray& data)
{
    return RegistryOf(file).SetValue(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, name, type, data) ==
           plat::REG_ERROR_SUCCESS;
}

} // namespace

bool CMachineStore::ReadDWord(File file, const QString& name, uint32_t* value)
{
    QByteArray data;
    // Both the type and an exact 4-byte size are required, so a truncated DWORD reads as absent.
    if (Query(file, name, &data) != plat::REG_DWORD || data.size() != 4) {
        return false;
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        // Little-endian: the bytes 01 02 00 00 give 0x0201, which is 513.
        v |= static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << (8 * i);
    }
    *value = v;
    return true;
}

bool CMachineStore::IsSet(File file, const QString& name)
{
    uint32_t value = 0;
    return ReadDWord(file, name, &value) && value != 0;
}

bool CMachineStore::ReadString(File file, const QString& name, QString* value)
{
    QByteArray data;
    const uint32_t type = Query(file, name, &data);
    // Expandable strings are returned as stored; nothing here expands them.
    if (type != plat::REG_SZ && type != plat::REG_EXPAND_SZ) {
        return false;
    }
    *value = plat::RegStringFromData(data);
    return true;
}

bool CMachineStore::ReadBinary(File file, const QString& name, QByteArray* value)
{
    return Query(file, name, value) == plat::REG_BINARY;
}

bool CMachineStore::WriteDWord(File file, const QString& name, uint32_t value)
{
    // This is the inverse of ReadDWord: 513 becomes the bytes 01 02 00 00.
    QByteArray data(4, '\0');
    for (int i = 0; i < 4; ++i) {
        data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return Set(file, name, plat::REG_DWORD, data);
}

bool CMachineStore::WriteString(File file, const QString& name, const QString& value)
{
    return Set(file, name, plat::REG_SZ, plat::RegStringData(value, true));
}

bool CMachineStore::WriteBinary(File file, const QString& name, const QByteArray& value)
{
    return Set(file, name, plat::REG_BINARY, value);
}

bool CMachineStore::DeleteValue(File file, const QString& name)
{
    const long rc = RegistryOf(file).DeleteValue(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, name);
    // A value that is already missing counts as deleted.
    return rc == plat::REG_ERROR_SUCCESS || rc == plat::REG_ERROR_FILE_NOT_FOUND;
}

bool CMachineStore::Prepare()
{
    return plat::PrepareMachineFiles();
}

QString CMachineStore::Path(File file)
{
    return file == File::Machine ? plat::MachineRegistryFile() : plat::ServiceRegistryFile();
}
