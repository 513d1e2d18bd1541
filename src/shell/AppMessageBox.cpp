/*
 * Routes every message box through one function that checks, in order, the stopping flag, an
 * optional answerer and then the real backend; the owner provider and the answerer share one lock.
 */
#include "shell/AppMessageBox.h"

#include "resources/StringTable.h"
#include "shell/Trace.h"

#include <atomic>
#include <mutex>

namespace shell {

namespace {

std::atomic<bool> g_stopping{false};
std::mutex g_ownerLock;
std::function<plat::HWND()> g_ownerProvider;
MessageBoxAnswerer g_answerer;

// The answerer is copied under the lock and called outside it, so it may itself set a new answerer
// without deadlocking.
std::optional<int> AnswerFor(const QString& text, plat::UINT style)
{
    MessageBoxAnswerer answerer;
    {
        std::lock_guard guard(g_ownerLock);
        answerer = g_answerer;
    }
    return answerer ? answerer(text, style) : std::nullopt;
}

} // namespace

QString ApplicationTitle()
{
    return res::LoadString(57344);
}

void SetApplicationStopping(bool stopping)
{
    g_stopping = stopping;
}

bool IsApplicationStopping()
{
    return g_stopping.load();
}

void SetMessageBoxOwnerProvider(std::function<plat::HWND()> provider)
{
    std::lock_guard guard(g_ownerLock);
    g_ownerProvider = std::move(provider);
}

void SetMessageBoxAnswerer(MessageBoxAnswerer answerer)
{
    std::lock_guard guard(g_ownerLock);
    g_answerer = std::move(answerer);
}

int ShowAppMessageBox(const QString& text, plat::UINT style)
{
    LTRACE("ShowAppMessageBox( %s )\n", qUtf8Printable(text));
    // Stopping wins over the answerer: once the flag is set, every box returns IDOK before
    // anything else is asked.
    if (g_stopping.load()) {
        return plat::IDOK;
    }
    if (const std::optional<int> answer = AnswerFor(text, style)) {
        return *answer;
    }
    plat::MessageBoxRequest request;
    {
        std::lock_guard guard(g_ownerLock);
        request.owner = g_ownerProvider ? g_ownerProvider() : 0;
    }
    request.text = text;
    request.caption = ApplicationTitle();
    request.style = style;
    // With no owner window, the box is made system-modal and brought to the foreground so it is
    // not hidden behind other windows.
    if (request.owner == 0) {
        request.style |= plat::MB_SYSTEMMODAL | plat::MB_SETFOREGROUND;
    }
    return plat::MessageBoxBackend().Show(request);
}

int ShowAppMessageBoxId(int stringId, plat::UINT style)
{
    return ShowAppMessageBox(res::LoadString(stringId), style);
}

} // namespace shell
