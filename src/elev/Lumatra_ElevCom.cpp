/*
 * Checks share names and folder ownership, then hands share creation, deletion and access changes
 * to the platform share service in m_shares, always for the one caller fixed at construction. Each
 * public method works out a status code, traces it and passes it through Report. Report writes the
 * status to the optional out-pointer and turns it into S_OK or E_FAIL. ShareCheck does its own
 * conversion, because a share that already exists can still succeed there. RemoveLumatraShare
 * builds a short-lived server for the process's own user, to delete one share outside any client
 * session.
 */
#include "elev/Lumatra_ElevCom.h"

#include "platform/Accounts.h"
#include "platform/FolderHandle.h"
#include "shell/Trace.h"

#include <QRegularExpression>

namespace elev {

// The anchors make the match cover the whole string. "LUMATRA_" followed by hex groups of
// 8-4-4-4-12 passes in any case, while an empty name, or one with a leading or trailing space,
// fails.
bool IsLumatraShareName(const QString& name)
{
    // A function-local static is built once, on the first call, and C++ makes that initialisation
    // thread-safe; every later check reuses it.
    static const QRegularExpression pattern(
        QStringLiteral("^LUMATRA_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(name).hasMatch();
}

// The delete is checked against the running process's own account and uid, never against anything
// passed in by whoever calls this function.
uint32_t RemoveLumatraShare(const QString& shareName)
{
    CCaller caller;
    // When the current user cannot be resolved, nothing is attempted and access-denied is
    // returned.
    if (!plat::Accounts().CurrentUser(&caller.name, &caller.uid)) {
        return plat::SHARE_STATUS_ACCESS_DENIED;
    }
    CLumatra_ElevCom server(plat::CreateNetShare(), caller);
    uint32_t status = 0;
    // ShareDelete writes its status here through Report, because lpResult is not null; its HRESULT
    // is dropped, since the status carries the detail.
    server.ShareDelete(shareName, &status);
    return status;
}

} // namespace elev

using elev::E_FAIL;
using elev::E_NOTIMPL;
using elev::HRESULT;
using elev::S_OK;

namespace {

// This is the common tail of the share methods. It copies the status to lpResult when one is
// given, and only SHARE_STATUS_OK becomes S_OK; every other status becomes E_FAIL.
HRESULT Report(uint32_t status, uint32_t* lpResult)
{
    if (lpResult) {
        *lpResult = status;
    }
    return status == plat::SHARE_STATUS_OK ? S_OK : E_FAIL;
}

} // namespace

CLumatra_ElevCom::CLumatra_ElevCom(std::shared_ptr<plat::INetShare> shares, elev::CCaller caller)
    : m_shares(std::move(shares)), m_caller(std::move(caller))
{
}

HRESULT CLumatra_ElevCom::Init(long)
{
    // Both a null service and one that says it may not publish give E_FAIL; lReserved is ignored.
    const bool may = m_shares && m_shares->MayPublish();
    LTRACE("CLumatra_ElevCom::Init() = %d\n", may ? 1 : 0);
    return may ? S_OK : E_FAIL;
}

HRESULT CLumatra_ElevCom::ShareCreate(const QString& bstrShareName, const QString& bstrPath,
                                      const QString& bstrDescription, uint32_t* lpResult)
{
    // The status starts as INVALID_PARAMETER, so a name that fails the pattern reaches Report with
    // that status and the share service is never touched.
    uint32_t status = plat::SHARE_STATUS_INVALID_PARAMETER;
    if (elev::IsLumatraShareName(bstrShareName)) {
        plat::CFolderHandle folder;
        // The folder must open as owned by the caller's uid before any share is added; otherwise
        // the status from OpenOwned is returned unchanged.
        status = folder.OpenOwned(bstrPath, m_caller.uid);
        if (status == plat::SHARE_STATUS_OK) {
            // The share record carries the caller's uid as its user, and the service's status for
            // the add is reported as is.
            status = m_shares->Add({bstrShareName, bstrPath, bstrDescription, true, m_caller.uid});
        }
    }
    LTRACE("CLumatra_ElevCom::ShareCreate( %s ) = %u\n", qUtf8Printable(bstrShareName), status);
    return Report(status, lpResult);
}

HRESULT CLumatra_ElevCom::ShareDelete(const QString& bstrShareName, uint32_t* lpResult)
{
    uint32_t status = plat::SHARE_STATUS_INVALID_PARAMETER;
    if (elev::IsLumatraShareName(bstrShareName)) {
        plat::CNetShareInfo share;
        status = m_shares->GetInfo(bstrShareName, &share);
        // callersOwn is computed even when GetInfo failed, but it is read only when the status is
        // OK.
        const bool callersOwn = share.hasUser && share.userUid == m_caller.uid;
        // A caller with uid 0 may delete any matching share; any other caller only one whose
        // recorded user is his own uid. Example: caller 1000 and share user 1001 gives
        // ACCESS_DENIED, while caller 0 with the same share goes on to Delete.
        if (status == plat::SHARE_STATUS_OK && m_caller.uid != 0 && !callersOwn) {
            status = plat::SHARE_STATUS_ACCESS_DENIED;
        } else if (status == plat::SHARE_STATUS_OK) {
            status = m_shares->Delete(bstrShareName);
        }
    }
    LTRACE("CLumatra_ElevCom::ShareDelete( %s ) = %u\n", qUtf8Printable(bstrShareName), status);
    return Report(status, lpResult);
}

uint32_t CLumatra_ElevCom::ChangeAccess(const QString& path, const QString& user, bool grant)
{
    // An empty user means the caller; any other name must equal the caller's account name exactly,
    // so the arguments can never bring in another account.
    if (!user.isEmpty() && user != m_caller.name) {
        return plat::SHARE_STATUS_ACCESS_DENIED; // only the caller himself gains access
    }
    plat::CFolderHandle folder;
    // The ownership check opens the folder once, and grant or revoke then act on its descriptor
    // rather than on the path again, so they change the very folder that was checked.
    const uint32_t status = folder.OpenOwned(path, m_caller.uid);
    if (status != plat::SHARE_STATUS_OK) {
        return status;
    }
    return grant ? m_shares->GrantFolderAccess(folder.Descriptor(), m_caller.uid)
                 : m_shares->RevokeFolderAccess(folder.Descriptor(), m_caller.uid);
}

HRESULT CLumatra_ElevCom::ShareAddUser(const QString& bstrPath, const QString& bstrUser, uint32_t* lpResult)
{
    // Granting and revoking share ChangeAccess and differ only in the flag; the status goes
    // through Report.
    const uint32_t status = ChangeAccess(bstrPath, bstrUser, true);
    LTRACE("CLumatra_ElevCom::ShareAddUser() = %u\n", status);
    return Report(status, lpResult);
}

HRESULT CLumatra_ElevCom::ShareRemoveUser(const QString& bstrPath, const QString& bstrUser, uint32_t* lpResult)
{
    const uint32_t status = ChangeAccess(bstrPath, bstrUser, false);
    LTRACE("CLumatra_ElevCom::ShareRemoveUser() = %u\n", status);
    return Report(status, lpResult);
}

HRESULT CLumatra_ElevCom::ShareCheck(const QString& bstrShareName, const QString& bstrPath, uint32_t* lpResult)
{
    uint32_t status = plat::SHARE_STATUS_INVALID_PARAMETER;
    bool sameFolder = false;
    if (elev::IsLumatraShareName(bstrShareName)) {
        plat::CNetShareInfo share;
        status = m_shares->GetInfo(bstrShareName, &share);
        // A free name is the good answer here, so NAME_NOT_FOUND is turned into OK.
        if (status == plat::SHARE_STATUS_NAME_NOT_FOUND) {
            status = plat::SHARE_STATUS_OK;
        } else if (status == plat::SHARE_STATUS_OK) {
            // An existing share always reports ALREADY_EXISTS; only sameFolder decides whether
            // S_OK comes with it. An empty bstrPath never counts as the same folder.
            status = plat::SHARE_STATUS_ALREADY_EXISTS;
            // The same folder only when both name it alike once made canonical.
            sameFolder = !bstrPath.isEmpty() &&
                         plat::CanonicalFolderPath(share.path) == plat::CanonicalFolderPath(bstrPath);
        }
    }
    // lpResult is written here instead of through Report, because ALREADY_EXISTS may still come
    // with S_OK.
    if (lpResult) {
        *lpResult = status;
    }
    LTRACE("CLumatra_ElevCom::ShareCheck( %s ) = %u\n", qUtf8Printable(bstrShareName), status);
    // Example: if the share exists on the same canonical folder, the result is ALREADY_EXISTS with
    // S_OK; on another folder, ALREADY_EXISTS with E_FAIL; if GetInfo fails in any other way, its
    // status comes with E_FAIL.
    return status == plat::SHARE_STATUS_OK || sameFolder ? S_OK : E_FAIL;
}

// The remote-desktop methods ignore their arguments and never write lpResult.
HRESULT CLumatra_ElevCom::RDPEnable(long, uint32_t*)
{
    return E_NOTIMPL;
}

HRESULT CLumatra_ElevCom::RDPAddUser(const QString&, uint32_t*)
{
    return E_NOTIMPL;
}

HRESULT CLumatra_ElevCom::RDPRemoveUser(const QString&, uint32_t*)
{
    return E_NOTIMPL;
}
