#pragma once

// The phone's side of the initial setting: it takes the PC's access-point
// offer and the credentials, tells the PC its folder, at version 2 chooses
// the network, tries the share and asks for the password again while the
// password it was given is not the share's. Every answer code can be set,
// and any answer can be left unsent, so the PC's error paths can be driven.

#include "PhoneFeature.h"

#include <QString>

#include <cstdint>
#include <memory>

struct CInitialSettingScenario {
    enum class Step { None, Offer, Folder, Network, Confirm };

    uint8_t offerCode = 0;    // MYWIFI_INITIAL_SETTING_ACK (161: not supported)
    uint8_t folderCode = 0;   // FILESYNC_INITIAL_SETTING_ACK
    uint8_t networkCode = 0;  // SETTING_NETWORK_CONFIRM (version 2)
    uint8_t confirmCode = 0;  // FILESYNC_SETTING_CONFIRM_ACK (255: the network failed)
    int networkMode = -1;     // 0 the PC's access point, 1 the phone's; -1: the PC's when offered
    Step silentAt = Step::None; // this answer is never sent
    // The share's password as the phone finds it; empty: any password works.
    QString sharePassword;
    QString phoneFolder = QStringLiteral("/sdcard/Lumatra");
    uint64_t wlanAddress = 0x0000A1B2C3D4E5F6ull;
};

// Parses a step name: offer, folder, network, confirm; false for others.
bool ParseInitialSettingStep(const QString& name, CInitialSettingScenario::Step* step);

std::unique_ptr<IPhoneFeature> MakePhoneInitialSetting(const CInitialSettingScenario& scenario);

class QCommandLineParser;
struct CPhoneScenario;

// The command-line options of the initial setting (lumatra-phone).
void AddInitialSettingOptions(QCommandLineParser& parser);
// With --scenario initial-setting: makes the scenario carry on with the
// initial setting after the handshake. The share's password comes from the
// environment (LUMATRA_PHONE_SHARE_PASSWORD), never from the command line.
// False with *error set when an option is out of range.
bool ApplyInitialSettingOptions(const QCommandLineParser& parser, CPhoneScenario& scenario, QString* error);
