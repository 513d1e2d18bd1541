#pragma once

// The companion app's side of the remote features, after the handshake:
//
// - remote desktop, asked by the phone: RDP_START with its profile (and at
//   version 2 the network it wants); on the PC's RDP_START_ACK it drops the
//   link (the remote-desktop client then connects over Wi-Fi), stays on it,
//   or cancels with RDP_CANCEL. On a later connection the PC says
//   RDP_START_COMPLETE and the phone drops the link.
// - the remote smartphone view, asked by the PC: VNC_START with the PC's work
//   area is answered with VNC_START_ACK (a code, the address and port of the
//   phone's screen server, and the phone's hotspot, CPhoneHotspot).
// - a hot PC: PC_SLEEP is answered with PC_SLEEP_ACK.
//
// Whatever the phone does on its own side (the screen server itself) is the
// caller's: the feature only speaks the link protocol.

#include "PhoneFeature.h"

#include <QString>

#include <cstdint>
#include <memory>

struct CPhoneRemoteScenario {
    enum class Request {
        None,          // the phone answers what the PC asks (VNC, PC_SLEEP, RDP_START_COMPLETE)
        RemoteDesktop, // the phone sends RDP_START
    };
    // What the phone does once the PC accepted its remote-desktop request.
    enum class AfterAccept {
        DropLink, // CONNECT_BLUETOOTH_DISCONNECT: the usual way
        Stay,     // keeps the link and waits for the PC
        Cancel,   // RDP_CANCEL, then drops the link on RDP_CANCEL_ACK
    };

    Request request = Request::None;
    QString profileName;       // RDP_START: the profile the phone names
    uint8_t networkMode = 0;   // RDP_START (version 2): 0 the PC's access point, 1 the phone's
    AfterAccept afterAccept = AfterAccept::DropLink;
    uint8_t vncCode = 0;       // VNC_START_ACK code (0: the server runs)
    QString vncHost = QStringLiteral("127.0.0.1");
    uint32_t vncPort = 5900;
    bool answerSleep = true;   // PC_SLEEP is answered with PC_SLEEP_ACK
    // The phone takes RDP_START_COMPLETE and RDP_CANCEL_ACK by hanging up
    // (the link ends without CONNECT_BLUETOOTH_DISCONNECT) instead of asking
    // to disconnect.
    bool hangUpAtEnd = false;
};

std::unique_ptr<IPhoneFeature> MakePhoneRemote(const CPhoneRemoteScenario& scenario);

class QCommandLineParser;
struct CPhoneScenario;

// The command-line options of the remote features (lumatra-phone).
void AddRemoteOptions(QCommandLineParser& parser);
// With --scenario remote-desktop or answer: makes the remote feature the
// scenario's; serverPort, when not 0, is the port the phone's screen server
// took (reported instead of --vnc-port). False with *error set when an
// option is out of range.
bool ApplyRemoteOptions(const QCommandLineParser& parser, CPhoneScenario& scenario, uint16_t serverPort,
                        QString* error);
