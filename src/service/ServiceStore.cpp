#include "service/ServiceStore.h"

#include "platform/Registry.h"

#include <QtEndian>

namespace svc {
namespace {
const QString kServiceKey = QStringLiteral("software\\Quillmark\\Lumatra\\");
}

long ReadServiceValue(const QString& name, uint32_t* type, QByteArray* data)
{
    return plat::Registry().QueryValue(plat::HKEY_LOCAL_MACHINE, kServiceKey, name, type, data);
}

long WriteServiceValue(const QString& name, uint32_t type, const QByteArray& data)
{
    return plat::Registry().SetValue(plat::HKEY_LOCAL_MACHINE, kServiceKey, name, type, data);
}

long DeleteServiceValue(const QString& name)
{
    return plat::Registry().DeleteValue(plat::HKEY_LOCAL_MACHINE, kServiceKey, name);
}

long ReadServiceDWord(const QString& name, uint32_t* value)
{
    uint32_t type = 0;
    QByteArray data;
    const long rc = ReadServiceValue(name, &type, &data);
    if (rc != plat::REG_ERROR_SUCCESS) {
        return rc;
    }
    if (type != plat::REG_DWORD || data.size() != 4) {
        return plat::REG_ERROR_INVALID_PARAMETER;
    }
    *value = qFromLittleEndian<uint32_t>(data.constData());
    return plat::REG_ERROR_SUCCESS;
}

long WriteServiceDWord(const QString& name, uint32_t value)
{
    QByteArray data(4, '\0');
    qToLittleEndian<uint32_t>(value, data.data());
    return WriteServiceValue(name, plat::REG_DWORD, data);
}

long ReadServiceString(const QString& name, QString* value)
{
    uint32_t type = 0;
    QByteArray data;
    const long rc = ReadServiceValue(name, &type, &data);
    if (rc != plat::REG_ERROR_SUCCESS) {
        return rc;
    }
    if (type != plat::REG_SZ) {
        return plat::REG_ERROR_INVALID_PARAMETER;
    }
    *value = plat::RegStringFromData(data);
    return plat::REG_ERROR_SUCCESS;
}

long WriteServiceString(const QString& name, const QString& value)
{
    return WriteServiceValue(name, plat::REG_SZ, plat::RegStringData(value, true));
}

} // namespace svc
