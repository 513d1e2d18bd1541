/*
 * Picks and implements the message-box backend: an installed backend wins, otherwise a recording
 * box when no GUI platform is usable, otherwise a Qt desktop box made on first use. The recording
 * box answers from a queue filled by Answer, or with the style's default answer, and keeps every
 * request for Shown.
 */
#include "platform/MessageBox.h"

#include <QGuiApplication>

namespace plat {

std::unique_ptr<IMessageBox> CreateQtMessageBox(); // linux/QtMessageBox.cpp

int DefaultAnswer(UINT style)
{
    // MB_DEFBUTTON2 selects the second button, so MB_YESNO gives IDNO and MB_OKCANCEL gives
    // IDCANCEL; any other type gives IDOK.
    const bool second = (style & MB_DEFMASK) == MB_DEFBUTTON2;
    switch (style & MB_TYPEMASK) {
    case MB_YESNO:
        return second ? IDNO : IDYES;
    case MB_OKCANCEL:
        return second ? IDCANCEL : IDOK;
    default:
        return IDOK;
    }
}

int CRecordingMessageBox::Show(const MessageBoxRequest& request)
{
    std::lock_guard guard(m_lock);
    m_shown.push_back(request);
    // Queued answers are used first in, first out; once none remain, the style's default answers.
    if (!m_answers.empty()) {
        const int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    return DefaultAnswer(request.style);
}

void CRecordingMessageBox::Answer(int answer)
{
    std::lock_guard guard(m_lock);
    m_answers.push_back(answer);
}

std::vector<MessageBoxRequest> CRecordingMessageBox::Shown() const
{
    std::lock_guard guard(m_lock);
    return m_shown;
}

void CRecordingMessageBox::Clear()
{
    std::lock_guard guard(m_lock);
    m_shown.clear();
    m_answers.clear();
}

namespace {

std::mutex g_backendLock;
IMessageBox* g_installed = nullptr;

bool IsHeadless()
{
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!gui) {
        return true;
    }
    const QString name = QGuiApplication::platformName();
    // Qt's offscreen and minimal platforms count as headless, like a process without a
    // QGuiApplication.
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

} // namespace

IMessageBox& MessageBoxBackend()
{
    std::lock_guard guard(g_backendLock);
    if (g_installed) {
        return *g_installed;
    }
    // Never freed, so returned references stay valid until the process ends.
    static CRecordingMessageBox* headless = new CRecordingMessageBox;
    if (IsHeadless()) {
        return *headless;
    }
    static IMessageBox* desktop = CreateQtMessageBox().release();
    return *desktop;
}

void SetMessageBoxBackend(IMessageBox* backend)
{
    std::lock_guard guard(g_backendLock);
    // Null restores the automatic choice; the backend is never deleted here.
    g_installed = backend;
}

} // namespace plat
