#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// The machine values of the wireless service ("DebugPrint", "Stop",
// "SoftAP", "LastWiFiIf", "LastWiFiProfile"), read and written in one place
// so that where they live can change without touching their users. Only a
// privileged process may change them. Results are the registry's error
// numbers (0 on success, 2 when the value is missing).

namespace svc {

// Value names.
inline const QString kValueDebugPrint = QStringLiteral("DebugPrint");
inline const QString kValueStop = QStringLiteral("Stop");
inline const QString kValueSoftAp = QStringLiteral("SoftAP");
inline const QString kValueLastWiFiIf = QStringLiteral("LastWiFiIf");
inline const QString kValueLastWiFiProfile = QStringLiteral("LastWiFiProfile");

long ReadServiceValue(const QString& name, uint32_t* type, QByteArray* data);
long WriteServiceValue(const QString& name, uint32_t type, const QByteArray& data);
long DeleteServiceValue(const QString& name);

// Typed forms of the above.
long ReadServiceDWord(const QString& name, uint32_t* value);
long WriteServiceDWord(const QString& name, uint32_t value);
long ReadServiceString(const QString& name, QString* value);
long WriteServiceString(const QString& name, const QString& value);

} // namespace svc
