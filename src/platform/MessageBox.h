#pragma once

// Message boxes: a text, a caption, buttons and an icon, answered by the user.
//
// Two backends: a Qt dialog for a desktop session, and a recording backend for
// headless runs (offscreen Qt, tests) that shows nothing, keeps every box it
// was asked to show and answers from a script or with the default button.

#include "platform/Message.h"

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace plat {

// Style bits (button set, icon, default button and modality), as the program
// passes them.
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_ICONERROR = 0x0010;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONWARNING = 0x0030;
constexpr UINT MB_ICONINFORMATION = 0x0040;
constexpr UINT MB_DEFBUTTON2 = 0x0100;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_SETFOREGROUND = 0x10000;
constexpr UINT MB_TOPMOST = 0x40000;

constexpr UINT MB_TYPEMASK = 0x000F;
constexpr UINT MB_ICONMASK = 0x00F0;
constexpr UINT MB_DEFMASK = 0x0F00;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The answer a box gives when the user just presses Enter.
int DefaultAnswer(UINT style);

struct MessageBoxRequest {
    HWND owner = 0; // 0: no owner window
    QString text;
    QString caption;
    UINT style = MB_OK;
};

class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    // Shows the box modally and returns the button pressed (IDOK, IDYES, ...).
    virtual int Show(const MessageBoxRequest& request) = 0;
};

// Shows nothing; records every request. Answers come from the queue given
// with Answer(), then from the default button. Thread-safe.
class CRecordingMessageBox : public IMessageBox {
public:
    int Show(const MessageBoxRequest& request) override;

    // Queues the answer for the next box.
    void Answer(int answer);
    std::vector<MessageBoxRequest> Shown() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<MessageBoxRequest> m_shown;
    std::deque<int> m_answers;
};

// The backend in use: the one installed with SetMessageBoxBackend, else a Qt
// dialog in a desktop session, or a recording backend when Qt runs offscreen
// or without a GUI application.
IMessageBox& MessageBoxBackend();
// Installs a backend (tests, start-up); null returns to the automatic choice.
// The caller keeps the object alive while it is installed.
void SetMessageBoxBackend(IMessageBox* backend);

} // namespace plat
