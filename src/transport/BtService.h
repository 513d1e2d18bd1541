#pragma once

#include <QString>
#include <QUuid>

#include <cstdint>

// The RFCOMM service the PC publishes and the phone's app connects to (and
// the other way round): its class and its published instance name.
inline QUuid LumatraServiceClass()
{
    return QUuid(QStringLiteral("{56B68E2F-20E3-42BE-87F2-72B5DA6EFB67}"));
}
inline QString LumatraServiceInstanceName()
{
    return QStringLiteral(" ");
}

// The search keeps a device only when its class of device, masked, says
// "phone, smartphone".
constexpr uint32_t kPhoneClassMask = 0x1FFC;
constexpr uint32_t kPhoneClassSmartphone = 0x20C;
