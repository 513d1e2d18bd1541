/*
 * Maps the service's named values onto the machine store and turns the store's boolean results
 * into registry error numbers. Each call first picks the file by name, DebugPrint and Stop going
 * to the machine file and every other name to the service file, then reads, writes or deletes
 * through CMachineStore.
 */
#include "service/ServiceStore.h"

#include "platform/Registry.h"
#include "store/MachineStore.h"

namespace svc {
namespace {
// The switches every program reads live in the machine file; the service's
// own values in the file only root may read.
CMachineStore::File FileOf(const QString& name)
{
    // Compared case-insensitively, so "stop" or "STOP" also lands in the machine file.
    return name.compare(kValueDebugPrint, Qt::CaseInsensitive) == 0 || name.compare(kValueStop, Qt::CaseInsensitive) == 0
               ? CMachineStore::File::Machine
               : CMachineStore::File::Service;
}

long ReadResult(bool found)
{
    return found ? plat::REG_ERROR_SUCCESS : plat::REG_ERROR_FILE_NOT_FOUND;
}

// Any failed write, whatever its cause in the store, is reported as access denied.
long WriteResult(bool written)
{
    return written ? plat::REG_ERROR_SUCCESS : plat::REG_ERROR_ACCESS_DENIED;
}
} // namespace

long ReadServiceValue(const QString& name, uint32_t* type, QByteArray* data)
{
    const CMachineStore::File file = FileOf(name);
    uint32_t number = 0;
    QString text;
    // The type is found by trying DWORD, then string, then binary; the first read that succeeds
    // decides the reported type.
    if (CMachineStore::ReadDWord(file, name, &number)) {
        *type = plat::REG_DWORD;
        *data = QByteArray(reinterpret_cast<const char*>(&number), 4);
    } else if (CMachineStore::ReadString(file, name, &text)) {
        *type = plat::REG_SZ;
        *data = plat::RegStringData(text, true);
    } else if (CMachineStore::ReadBinary(file, name, data)) {
        *type = plat::REG_BINARY;
    } else {
        return plat::REG_ERROR_FILE_NOT_FOUND;
    }
    return plat::REG_ERROR_SUCCESS;
}

long WriteServiceValue(const QString& name, uint32_t type, const QByteArray& data)
{
    const CMachineStore::File file = FileOf(name);
    switch (type) {
    case plat::REG_DWORD:
        // A DWORD must arrive as exactly 4 bytes; any other size, such as 2 or 8, is rejected
        // without touching the store.
        return data.size() == 4 ? WriteServiceDWord(name, *reinterpret_cast<const uint32_t*>(data.constData()))
                                : plat::REG_ERROR_INVALID_PARAMETER;
    case plat::REG_SZ:
        return WriteResult(CMachineStore::WriteString(file, name, plat::RegStringFromData(data)));
    // Every type other than DWORD and string, REG_BINARY included, is stored as raw bytes.
    default:
        return WriteResult(CMachineStore::WriteBinary(file, name, data));
    }
}

long DeleteServiceValue(const QString& name)
{
    return WriteResult(CMachineStore::DeleteValue(FileOf(name), name));
}

long ReadServiceDWord(const QString& name, uint32_t* value)
{
    return ReadResult(CMachineStore::ReadDWord(FileOf(name), name, value));
}

long WriteServiceDWord(const QString& name, uint32_t value)
{
    return WriteResult(CMachineStore::WriteDWord(FileOf(name), name, value));
}

long ReadServiceString(const QString& name, QString* value)
{
    return ReadResult(CMachineStore::ReadString(FileOf(name), name, value));
}

long WriteServiceString(const QString& name, const QString& value)
{
    return WriteResult(CMachineStore::WriteString(FileOf(name), name, value));
}

} // namespace svc
