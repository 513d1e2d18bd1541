#pragma once

#include "wireless/ServiceProtocol.h"

#include <QString>

#include <array>
#include <cstdint>

// One access-point back end of the wireless service: the PC's own access
// point for the phone, run through the vendor's access-point library or the
// platform's hosted network. The command channel dispatches every command of
// its table to the selected back end and formats the reply from what the
// operation returns; the back end computes every answer itself, including
// the ones that differ by back end (the adapter state, the SSID's form, what
// deleting the profile means).
//
// Rules every implementation keeps:
// - every operation returns a svc::LUMATRA_SERVICE_RESULT_* code and never
//   throws; outputs are written only as each member says;
// - every operation except Initialize answers NOT_READY (2) while the back
//   end has no adapter (not initialised, or initialisation failed);
// - one thread calls a back end at a time (the command channel's, or the
//   service main while the channel is stopped), but the service's clean-up
//   may use a second instance of the same kind at the same time, so shared
//   platform state is guarded below this interface;
// - waits (link up or down, spacing of start and stop) run on the process
//   clock (plat::CTimerService), so tests on the virtual clock never sleep;
// - the access point's key is never traced.
class IWirelessBackend {
public:
    using Result = svc::ServiceResult;

    virtual ~IWirelessBackend() = default;

    // Finds the adapter and opens what the back end needs. 0 when ready (also
    // when already initialised), otherwise FAILED (6). A failure leaves the
    // back end as before, so the service may try again a second later.
    virtual Result Initialize() = 0;
    // Stops the access point if it runs (as DeactivateProfile), closes
    // everything Initialize opened; afterwards every operation answers 2.
    // Harmless when not initialised.
    virtual void Uninitialize() = 0;
    virtual bool IsInitialized() const = 0;

    // Command 4. Vendor access point: *state = a phone is associated with
    // the access point (API_ERROR on failure). Hosted network: *state = the
    // hardware radio of the adapter's first PHY is on (FAILED when it cannot
    // be read). *state is false whenever the result is not 0.
    virtual Result GetAdapterState(bool* state) = 0;
    // Command 5: *on = the software radio is on; false unless the result is 0.
    virtual Result GetRadioState(bool* on) = 0;
    // Command 6: switches the software radio; 0 also when it already was so.
    virtual Result SetRadioState(bool on) = 0;
    // Command 7: the access point's own IPv4 address, first octet first.
    // FAILED while the access point is not up or has no address yet (the
    // caller polls); *octets is zero unless the result is 0.
    virtual Result GetIpV4(std::array<uint8_t, 4>* octets) = 0;
    // Command 8: the access point's pre-shared key. Vendor access point: the
    // key of the running profile (API_ERROR when none runs); hosted network:
    // the stored key (FAILED when no profile is stored). Empty unless 0.
    virtual Result GetPassword(QString* key) = 0;
    // Command 9: the access point's SSID, derived from the adapter's MAC
    // address ("DIRECT-QV-P" + 12 hex digits for the vendor access point,
    // "DIRECT_QV_P" + 12 hex digits for the hosted network). Empty unless 0.
    virtual Result GetSSID(QString* ssid) = 0;
    // Command 12: starts the access point with the stored profile and waits
    // (bounded) until it is up; 0 when it runs or already ran. The hosted
    // network with no profile stored starts nothing and answers 0: the
    // address then never comes.
    virtual Result ActivateProfile() = 0;
    // Command 13: stops the access point and puts back the setting it
    // replaced; 0 when nothing ran.
    virtual Result DeactivateProfile() = 0;
    // Command 14: creates the access point's profile (SSID from the MAC, a
    // fresh random key) when there is none; an existing one keeps its key.
    virtual Result CreateProfile() = 0;
    // Command 15: stops the access point and deletes its profile. Vendor
    // access point: NO_PROFILE (4) when there is none or the list cannot be
    // read; hosted network: 0 also when none was stored.
    virtual Result DeleteProfile() = 0;
};
