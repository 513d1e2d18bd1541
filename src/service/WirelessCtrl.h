#pragma once

#include "service/WirelessBackend.h"

#include <QString>

#include <cstdint>
#include <memory>

// The service's controller behind the command channel (`cWireless`): it
// owns both access-point back ends, selects one by the platform's OS
// identifier, and turns each command-channel request into one back-end call
// and one reply text. It keeps the choice for its whole life.
//
// Rule: requests are parsed only within the text given (never past its
// end), and the access point's key never reaches a trace.
class CWirelessCtrl {
public:
    // Either back end may be null (the platform has none); it then counts as
    // one that cannot be initialised.
    CWirelessCtrl(std::unique_ptr<IWirelessBackend> vendorAccessPoint, std::unique_ptr<IWirelessBackend> hostedNetwork);
    // Both back ends from the platform's factory.
    static std::unique_ptr<CWirelessCtrl> CreateForPlatform();
    ~CWirelessCtrl();

    // Selects and initialises a back end for osId (11: the vendor access
    // point, which needs the hosted network initialised as well; 13 and
    // 0xFFFF: the hosted network; anything else: none). Works only while no
    // back end is selected. 0 once one is, else NOT_INITIALIZED (10).
    svc::ServiceResult Initialize(uint16_t osId);
    // Stops the selected back end's access point and uninitialises both;
    // afterwards the controller answers 10 until initialised again.
    void Shutdown();
    // Stops the access point and deletes its profile (the uninstall clean-up).
    void DeleteAccessPointProfile();

    // One command-channel request ("n" or "n,parameter") to its reply text;
    // empty when nothing is to be written back (no number, unknown command).
    QString GetCommand(const QString& request);

    bool IsInitialized() const { return m_bInit; }
    bool IsNative() const { return m_bNative; }

private:
    IWirelessBackend* Selected() const;
    QString Dispatch(int command, const QString& request);
    QString DispatchSetRadio(const QString& request);

    std::unique_ptr<IWirelessBackend> m_myWifi;
    std::unique_ptr<IWirelessBackend> m_native;
    bool m_bInit = false;
    bool m_bNative = false;
};
