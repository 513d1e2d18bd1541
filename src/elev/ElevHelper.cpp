#include "elev/ElevHelper.h"

#include "elev/ElevProtocol.h"
#include "platform/Accounts.h"
#include "platform/linux/UsershareNetShare.h"

#include <QFile>

#include <cstdio>

#include <unistd.h>

namespace elev {

std::optional<CCaller> HelperCaller()
{
    const auto accounts = plat::CreateLinuxAccounts();
    CCaller caller;
    if (!accounts->CurrentUser(&caller.name, &caller.uid)) {
        return std::nullopt;
    }
    if (caller.uid == 0 && qEnvironmentVariableIsSet("PKEXEC_UID")) {
        bool ok = false;
        caller.uid = qEnvironmentVariable("PKEXEC_UID").toUInt(&ok);
        if (!ok || accounts->LookupUid(caller.uid, &caller.name) != plat::AccountLookup::Found) {
            return std::nullopt;
        }
    }
    return caller;
}

int RunHelper(const QStringList& arguments)
{
    if (arguments != QStringList{QStringLiteral("--serve")}) {
        std::fputs("usage: lumatra-elev --serve\n"
                   "Serves share requests of the Lumatra main program on standard input and output.\n",
                   stderr);
        return 64;
    }
    const std::optional<CCaller> caller = HelperCaller();
    if (!caller) {
        std::fputs("lumatra-elev: the calling user is unknown\n", stderr);
        return 1;
    }
    auto shares = std::make_shared<plat::linuxbackend::CUsershareNetShare>();
    // A share is made as the user it is for, never as root: Samba then
    // checks at every load that he owns the folder it names.
    if (caller->uid != 0 && ::geteuid() == 0 && !shares->MakeSharesAs(caller->uid)) {
        std::fputs("lumatra-elev: the calling user's account cannot be read\n", stderr);
        return 1;
    }
    CLumatra_ElevCom server(shares, *caller);
    // The standard streams by descriptor: every reply leaves at once, not
    // when a stdio buffer fills.
    QFile in;
    QFile out;
    constexpr int kStandardInput = 0;
    constexpr int kStandardOutput = 1;
    if (!in.open(kStandardInput, QIODevice::ReadOnly) ||
        !out.open(kStandardOutput, QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return 1;
    }
    ServeRequests(server, in, out);
    return 0;
}

} // namespace elev
