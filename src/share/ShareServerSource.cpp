/*
 * Supplies the share server by platform. The simulated source answers a scripted consent prompt
 * under a lock and counts each prompt. The real source builds an in-process server over the
 * platform's net shares when the user may publish and can be found, and otherwise starts the
 * installed helper. It caches whether publishing is allowed: Bind refreshes that cache and
 * NeedsConsent fills it only when it is empty.
 */
#include "share/ShareServerSource.h"

#include "elev/ElevHelperClient.h"
#include "platform/Accounts.h"
#include "platform/Paths.h"
#include "shell/Trace.h"

namespace {

// A server that refuses to work: what runs when the rights are missing.
class CUnprivilegedNetShare : public plat::INetShare {
public:
    // Every operation reports access denied, so a server built on this starts but can do nothing.
    bool MayPublish() override { return false; }
    uint32_t Add(const plat::CNetShareInfo&) override { return plat::SHARE_STATUS_ACCESS_DENIED; }
    uint32_t GetInfo(const QString&, plat::CNetShareInfo*) override { return plat::SHARE_STATUS_ACCESS_DENIED; }
    uint32_t Delete(const QString&) override { return plat::SHARE_STATUS_ACCESS_DENIED; }
    uint32_t GrantFolderAccess(int, uint32_t) override { return plat::SHARE_STATUS_ACCESS_DENIED; }
    uint32_t RevokeFolderAccess(int, uint32_t) override { return plat::SHARE_STATUS_ACCESS_DENIED; }
};

// Fills the caller's name and uid from the current user account; false when that lookup fails,
// which keeps Bind from building the in-process server.
bool CurrentCaller(elev::CCaller* caller)
{
    return plat::Accounts().CurrentUser(&caller->name, &caller->uid);
}

// The real platform: usershares in the program when the user may make them,
// the helper otherwise.
class CLinuxShareServerSource : public IShareServerSource {
public:
    // The net share object is made anew on each call, and its answer updates the cached flag that
    // NeedsConsent reads. If publishing is allowed but the current user cannot be found, control
    // falls through to the helper, just as when publishing is refused.
    uint32_t Bind(plat::HWND, std::unique_ptr<ILumatra_ElevCom>* server) override
    {
        auto shares = plat::CreateNetShare();
        const bool mayPublish = shares->MayPublish();
        {
            std::lock_guard guard(m_lock);
            m_mayPublish = mayPublish;
        }
        elev::CCaller caller;
        if (mayPublish && CurrentCaller(&caller)) {
            *server = std::make_unique<CLumatra_ElevCom>(std::move(shares), caller);
            return 0;
        }
        // A nonzero status from Start is returned as it is and leaves *server untouched.
        auto helper = CElevHelperClient::ForInstalledHelper();
        const uint32_t status = helper->Start();
        if (status == 0) {
            *server = std::move(helper);
        }
        return status;
    }

    // Only a call that finds the cache empty asks the platform; later calls, and calls after any
    // Bind, return the stored answer negated.
    bool NeedsConsent() override
    {
        std::lock_guard guard(m_lock);
        if (!m_mayPublish) {
            m_mayPublish = plat::CreateNetShare()->MayPublish();
        }
        return !*m_mayPublish;
    }

private:
    std::mutex m_lock;
    std::optional<bool> m_mayPublish; // asked once: it needs a run of `net`
};

} // namespace

std::unique_ptr<IShareServerSource> CreateShareServerSource()
{
    if (plat::CurrentPlatform() == plat::PlatformKind::Sim) {
        return std::make_unique<CSimShareServerSource>();
    }
    return std::make_unique<CLinuxShareServerSource>();
}

CSimShareServerSource::CSimShareServerSource()
{
    // Any other value, including an unset variable, leaves the default Consent answer.
    const QString answer = qEnvironmentVariable("LUMATRA_SIM_ELEVATION");
    if (answer == QLatin1String("decline")) {
        m_answer = Answer::Decline;
    } else if (answer == QLatin1String("policy")) {
        m_answer = Answer::Policy;
    } else if (answer == QLatin1String("no-agent")) {
        m_answer = Answer::NoAgent;
    } else if (answer == QLatin1String("unprivileged")) {
        m_answer = Answer::Unprivileged;
    }
}

// Every call counts as a prompt, declined ones included; the answer is copied under the lock, so a
// SetAnswer from another thread takes effect on the next call.
uint32_t CSimShareServerSource::Bind(plat::HWND, std::unique_ptr<ILumatra_ElevCom>* server)
{
    Answer answer;
    {
        std::lock_guard guard(m_lock);
        ++m_nPrompts;
        answer = m_answer;
    }
    LTRACE("CSimShareServerSource::Bind answer<%d>\n", static_cast<int>(answer));
    elev::CCaller caller;
    switch (answer) {
    case Answer::Decline:
        return STATUS_DECLINED;
    case Answer::Policy:
        return STATUS_BLOCKED_BY_POLICY;
    case Answer::NoAgent:
        return STATUS_NO_AGENT;
    case Answer::Unprivileged:
        CurrentCaller(&caller);
        *server = std::make_unique<CLumatra_ElevCom>(std::make_shared<CUnprivilegedNetShare>(), caller);
        return 0;
    case Answer::Consent:
        break;
    }
    // Only the consent path requires the current user; without one it fails instead of building a
    // server.
    if (!CurrentCaller(&caller)) {
        return plat::SHARE_STATUS_FAILED;
    }
    *server = std::make_unique<CLumatra_ElevCom>(plat::CreateNetShare(), caller);
    return 0;
}

void CSimShareServerSource::SetAnswer(Answer answer)
{
    std::lock_guard guard(m_lock);
    m_answer = answer;
}

int CSimShareServerSource::PromptCount() const
{
    std::lock_guard guard(m_lock);
    return m_nPrompts;
}
