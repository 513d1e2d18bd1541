#pragma once

// Where the share manager gets its share server from. On the real platform:
// in the program itself when the user may make Samba usershares, otherwise
// the helper `lumatra-elev` started through polkit (the user is asked for
// consent). On the simulated platform: a server over the simulated share
// table, behind a simulated consent prompt whose answer is scripted.

#include "elev/Lumatra_ElevCom.h"
#include "platform/Message.h"

#include <memory>
#include <mutex>
#include <optional>

class IShareServerSource {
public:
    // Status of Bind when the user declined the consent prompt, and when the
    // system's policy does not let this user have the server.
    static constexpr uint32_t STATUS_DECLINED = 1223;
    static constexpr uint32_t STATUS_BLOCKED_BY_POLICY = 1260;
    // Status of Bind when no authentication agent runs in the session to ask
    // for the password (a headless or minimal session).
    static constexpr uint32_t STATUS_NO_AGENT = 1312;

    virtual ~IShareServerSource() = default;
    // Makes the server, asking for consent where that is needed (owner: the
    // window the prompt belongs to). Returns 0 and *server, or a nonzero
    // status. Called on the share manager's worker thread, which then owns
    // the server.
    virtual uint32_t Bind(plat::HWND owner, std::unique_ptr<ILumatra_ElevCom>* server) = 0;
    // Whether Bind would ask the user (the menus then show a consent mark).
    virtual bool NeedsConsent() = 0;
};

// The source of the process's platform (LUMATRA_PLATFORM).
std::unique_ptr<IShareServerSource> CreateShareServerSource();

// The simulated source. The simulated user answers the consent prompt as
// scripted; LUMATRA_SIM_ELEVATION sets the first answer: "consent" (the
// default), "decline", "policy" (blocked by policy), "no-agent" (no
// authentication agent could ask) or "unprivileged" (the server starts but
// refuses to work, as one without the rights it needs).
class CSimShareServerSource : public IShareServerSource {
public:
    enum class Answer { Consent, Decline, Policy, NoAgent, Unprivileged };

    CSimShareServerSource();
    uint32_t Bind(plat::HWND owner, std::unique_ptr<ILumatra_ElevCom>* server) override;
    bool NeedsConsent() override { return true; }

    void SetAnswer(Answer answer);
    int PromptCount() const;

private:
    mutable std::mutex m_lock;
    Answer m_answer = Answer::Consent;
    int m_nPrompts = 0;
};
