/*
 * Holds the process's accounts layer, made on first use according to the platform kind, under one
 * mutex that also guards replacing it.
 */
#include "platform/Accounts.h"

#include "platform/Paths.h"

namespace plat {

namespace {
std::mutex g_accountsGuard;
std::shared_ptr<IAccounts> g_accounts;
} // namespace

IAccounts& Accounts()
{
    std::lock_guard guard(g_accountsGuard);
    if (!g_accounts) {
        if (CurrentPlatform() == PlatformKind::Sim) {
            g_accounts = std::make_shared<CSimAccounts>();
        } else {
            g_accounts = CreateLinuxAccounts();
        }
    }
    return *g_accounts;
}

void SetAccounts(std::shared_ptr<IAccounts> accounts)
{
    std::lock_guard guard(g_accountsGuard);
    // Passing null makes the next Accounts() call create the platform's layer again.
    g_accounts = std::move(accounts);
}

} // namespace plat
