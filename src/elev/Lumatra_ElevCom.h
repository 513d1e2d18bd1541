#pragma once

// The share server: creates, checks and deletes the network shares of the
// profile folders and gives a user full access to a shared folder. It is the
// privileged side of sharing: it runs in the main program where the user may
// make shares himself, and otherwise in the helper `lumatra-elev` that polkit
// starts with administrator rights.
//
// The rule it keeps: nobody shares or re-permissions a folder that is not
// theirs. Only names "LUMATRA_" + a UUID are accepted; a folder must be given
// as an absolute, canonical path of a directory (not a link) that the caller
// owns; the user who gains access is always the caller, whose identity comes
// from the process's credentials and never from the arguments; a share admits
// that user alone and no guests; access-list changes add an entry and keep
// the others.
//
// Every method returns an HRESULT (S_OK, or E_FAIL with the status written to
// *lpResult; lpResult may be null). Status values are those of
// platform/NetShare.h.

#include "platform/NetShare.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace elev {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

// Who asks: the account the share server acts for.
struct CCaller {
    uint32_t uid = 0;
    QString name;
};

// "LUMATRA_" followed by a UUID in its 36-character text form (any case).
bool IsLumatraShareName(const QString& name);

} // namespace elev

// The share server's methods, in their order.
class ILumatra_ElevCom {
public:
    virtual ~ILumatra_ElevCom() = default;
    // S_OK when this server may make shares (the guard against a server that
    // runs without the rights it needs); E_FAIL otherwise.
    virtual elev::HRESULT Init(long lReserved) = 0;
    // Shares the folder for the caller alone. Status 2118 when the name is
    // shared already.
    virtual elev::HRESULT ShareCreate(const QString& bstrShareName, const QString& bstrPath,
                                      const QString& bstrDescription, uint32_t* lpResult) = 0;
    // Deletes a share of the caller's (any share for an administrator).
    // Status 2310 when no share has that name.
    virtual elev::HRESULT ShareDelete(const QString& bstrShareName, uint32_t* lpResult) = 0;
    // Gives the caller full access to the folder and what it will hold.
    // bstrUser must be empty or the caller's own account name.
    virtual elev::HRESULT ShareAddUser(const QString& bstrPath, const QString& bstrUser, uint32_t* lpResult) = 0;
    // Takes the caller's own access entries off the folder again.
    virtual elev::HRESULT ShareRemoveUser(const QString& bstrPath, const QString& bstrUser, uint32_t* lpResult) = 0;
    // Status 0 and S_OK: no share of that name. Status 183 and S_OK: it
    // shares this very folder; 183 and E_FAIL: it shares another folder. Any
    // other status comes with E_FAIL (the question could not be answered).
    virtual elev::HRESULT ShareCheck(const QString& bstrShareName, const QString& bstrPath, uint32_t* lpResult) = 0;
    // Remote-desktop methods: not implemented (E_NOTIMPL, *lpResult untouched).
    virtual elev::HRESULT RDPEnable(long bEnable, uint32_t* lpResult) = 0;
    virtual elev::HRESULT RDPAddUser(const QString& bstrUser, uint32_t* lpResult) = 0;
    virtual elev::HRESULT RDPRemoveUser(const QString& bstrUser, uint32_t* lpResult) = 0;
};

// The share server over the platform's share service, acting for one caller.
class CLumatra_ElevCom : public ILumatra_ElevCom {
public:
    CLumatra_ElevCom(std::shared_ptr<plat::INetShare> shares, elev::CCaller caller);

    elev::HRESULT Init(long lReserved) override;
    elev::HRESULT ShareCreate(const QString& bstrShareName, const QString& bstrPath, const QString& bstrDescription,
                              uint32_t* lpResult) override;
    elev::HRESULT ShareDelete(const QString& bstrShareName, uint32_t* lpResult) override;
    elev::HRESULT ShareAddUser(const QString& bstrPath, const QString& bstrUser, uint32_t* lpResult) override;
    elev::HRESULT ShareRemoveUser(const QString& bstrPath, const QString& bstrUser, uint32_t* lpResult) override;
    elev::HRESULT ShareCheck(const QString& bstrShareName, const QString& bstrPath, uint32_t* lpResult) override;
    elev::HRESULT RDPEnable(long bEnable, uint32_t* lpResult) override;
    elev::HRESULT RDPAddUser(const QString& bstrUser, uint32_t* lpResult) override;
    elev::HRESULT RDPRemoveUser(const QString& bstrUser, uint32_t* lpResult) override;

private:
    uint32_t ChangeAccess(const QString& path, const QString& user, bool grant);

    std::shared_ptr<plat::INetShare> m_shares;
    elev::CCaller m_caller;
};

namespace elev {

// Deletes the share of that name on this machine, as the running process
// (an administrator may delete any "LUMATRA_" share; a user only his own).
// Returns the status: 0, 2310 when no such share exists, 87 for a name that
// is not a "LUMATRA_" share, 5 when the share is somebody else's.
uint32_t RemoveLumatraShare(const QString& shareName);

} // namespace elev
