#pragma once

// A feature conversation the simulated phone holds after the handshake (the
// initial setting, a file copy, ...). The session hands it every frame that
// is not a connection frame once the handshake is done; the session ends
// when the feature says it is finished.

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

#include <vector>

class CBluetoothMessage;

class IPhoneFeature {
public:
    virtual ~IPhoneFeature() = default;
    // The handshake has agreed on version (1 or 2); frames the phone sends
    // first go to out.
    virtual void Begin(int version, std::vector<QByteArray>& out, QStringList& lines) = 0;
    // A feature frame of the PC; replies go to out, one line per event to lines.
    virtual void Handle(const CBluetoothMessage& message, std::vector<QByteArray>& out, QStringList& lines) = 0;
    virtual bool IsFinished() const = 0;
    // When finished: true when the feature ended as the phone wanted.
    virtual bool Succeeded() const = 0;
    // Work the feature does between frames (copying a file): whether there
    // is some now, and one step of it; the caller sends what each step adds
    // to out before the next.
    virtual bool HasWork() const { return false; }
    virtual void Step(std::vector<QByteArray>& out, QStringList& lines) {}
};

// The phone's own hotspot as the phone describes it to the PC (the four
// network strings): WPA2 with a pre-shared key and the cipher left empty,
// the one form of WPA2 the PC's profile table takes ("WPA2-PSK" with any
// cipher text builds no profile). The SSID is the hotspot the simulated Wi-Fi
// knows; the key comes from LUMATRA_PHONE_HOTSPOT_KEY.
struct CPhoneHotspot {
    QString ssid = QStringLiteral("LumatraPhoneAP");
    QString key = qEnvironmentVariable("LUMATRA_PHONE_HOTSPOT_KEY");
    QString authentication = QStringLiteral("WPA2-PSK");
    QString cipher;
};
