#pragma once

// The phone's side of tethering and of its events. Events: after the
// handshake the phone reports a short message, a call with no caller shown
// and a carrier mail of two records, then asks the PC to disconnect.
// Tethering: the phone answers the PC's start with its access point (or a
// refusal code) and the PC's stop by hanging up. Tethering report: the phone
// connects and tells the state of its tethering and its battery level.

#include "PhoneFeature.h"

#include <QString>

#include <cstdint>
#include <memory>

struct CPhoneEventsScenario {
    uint64_t ownAddress = 0x0000665544332211ull; // 11:22:33:44:55:66, named in every event
    uint8_t tetheringCode = 0;  // TETHERING_START_ACK's result (0: tethering on)
    uint8_t battery = 80;       // percent, in the start answer and the report
    uint8_t tetheringState = 2; // TETHERING_EVENT's state (2 running, 0/1 ended)
    CPhoneHotspot hotspot;      // offered in the start answer
};

std::unique_ptr<IPhoneFeature> MakePhoneEvents(const CPhoneEventsScenario& scenario);
std::unique_ptr<IPhoneFeature> MakePhoneTethering(const CPhoneEventsScenario& scenario);
std::unique_ptr<IPhoneFeature> MakePhoneTetheringReport(const CPhoneEventsScenario& scenario);

class QCommandLineParser;
struct CPhoneScenario;

// The command-line options of these scenarios (lumatra-phone).
void AddEventOptions(QCommandLineParser& parser);
// With --scenario events, tethering or tethering-report: makes the scenario
// carry on with that feature. False with *error set for a bad option.
bool ApplyEventOptions(const QCommandLineParser& parser, CPhoneScenario& scenario, QString* error);
