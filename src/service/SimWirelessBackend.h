#pragma once

#include "service/WirelessBackend.h"

#include <mutex>
#include <set>

// An access-point back end on the simulated platform. It keeps what a real
// adapter keeps (radio, the access point's profile, whether the access point
// runs, when it got its address) and behaves as the two real kinds do:
// - starting or stopping takes kLinkMs on the process clock; the hosted
//   network also spaces two toggles within the same second by a second;
// - the address comes kAddressMs after the start (GetIpV4 answers 6 before);
// - the vendor access point reads its key only from the running profile and
//   answers 4 when asked to delete a profile it does not have; the hosted
//   network starts nothing without a stored profile.
// Tests script the adapter and make single operations fail.
class CSimWirelessBackend : public IWirelessBackend {
public:
    enum class Kind { VendorAccessPoint, HostedNetwork };
    enum class Op { Initialize, GetAdapterState, GetRadioState, SetRadioState, GetIpV4, GetPassword, GetSSID,
                    ActivateProfile, DeactivateProfile, CreateProfile, DeleteProfile };

    static constexpr int64_t kLinkMs = 500;
    static constexpr int64_t kAddressMs = 3000;

    explicit CSimWirelessBackend(Kind kind);

    Result Initialize() override;
    void Uninitialize() override;
    bool IsInitialized() const override;
    Result GetAdapterState(bool* state) override;
    Result GetRadioState(bool* on) override;
    Result SetRadioState(bool on) override;
    Result GetIpV4(std::array<uint8_t, 4>* octets) override;
    Result GetPassword(QString* key) override;
    Result GetSSID(QString* ssid) override;
    Result ActivateProfile() override;
    Result DeactivateProfile() override;
    Result CreateProfile() override;
    Result DeleteProfile() override;

    // Scripting. An absent adapter makes Initialize fail.
    void SetAdapterPresent(bool present);
    void SetHardwareRadio(bool on);
    // The operation answers the back end's failure code (3 for the vendor
    // access point's API calls, else 6) until cleared.
    void SetFailing(Op op, bool failing);
    // The next count address queries find no address even when one is due.
    void SetAddressMisses(int count);
    // Inspection.
    bool IsAccessPointUp() const;
    bool HasProfile() const;
    int Activations() const;

private:
    bool Failing(Op op) const;
    Result ApiFailure() const;
    void WaitForToggle();
    QString SsidFromMac() const;
    static QString MakeKey(Kind kind);
    Result Stop();

    const Kind m_kind;
    mutable std::mutex m_lock;
    bool m_adapterPresent = true;
    bool m_hardwareRadio = true;
    std::set<Op> m_failing;

    bool m_initialized = false;
    bool m_radio = true;
    bool m_apUp = false;
    int64_t m_upSinceMs = 0;
    int64_t m_lastToggleMs = -1;
    int m_activations = 0;
    int m_addressMisses = 0;
    QString m_profileKey; // empty: no profile
};
