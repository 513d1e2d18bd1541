#pragma once

// The names of the running program's automation interface on the user's
// session bus, shared by the interface and its clients.

#include <QString>

#include <cstdint>

namespace automation {

inline const QString kServiceName = QStringLiteral("com.quillmark.Lumatra");
inline const QString kObjectPath = QStringLiteral("/com/quillmark/Lumatra");
inline const QString kInterface = QStringLiteral("com.quillmark.Lumatra1");

// D-Bus error names (kInterface + ".Error." + kind).
inline const QString kErrorBusy = QStringLiteral("com.quillmark.Lumatra1.Error.Busy");
inline const QString kErrorNoProfile = QStringLiteral("com.quillmark.Lumatra1.Error.NoProfile");
inline const QString kErrorInvalidArgument = QStringLiteral("com.quillmark.Lumatra1.Error.InvalidArgument");
inline const QString kErrorNotAvailable = QStringLiteral("com.quillmark.Lumatra1.Error.NotAvailable");
inline const QString kErrorNotWaiting = QStringLiteral("com.quillmark.Lumatra1.Error.NotWaiting");

// The result a viewer session reports when the viewer program failed (it
// could not be started, never showed the phone's screen or failed while
// showing it): the viewer layer's own failure value.
constexpr uint32_t kViewerFailed = 0x80004005u;

} // namespace automation
