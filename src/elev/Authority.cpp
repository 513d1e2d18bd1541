/*
 * Decides group membership from account facts: administrators means the current user has uid 0,
 * while guests is the platform's own answer.
 */
#include "elev/Authority.h"

#include "platform/Accounts.h"
#include "platform/SystemInfo.h"

bool CAuthority::IsMember(int group)
{
    switch (group) {
    case ADMINISTRATORS: {
        QString name;
        uint32_t uid = 0;
        return plat::Accounts().CurrentUser(&name, &uid) && uid == 0;
    }
    case GUESTS:
        return plat::CreateSystemInfo()->IsGuestAccount();
    default:
        return false;
    }
}
