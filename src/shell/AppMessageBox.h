#pragma once

// The application's message-box hook: every message box of the main program
// goes through here. It traces the text, answers OK without showing anything
// once the program is being stopped ("/STOP"), and otherwise shows the box
// with the application title as caption, owned by the first visible program
// window (or system-modal and in front when none is visible).

#include "platform/Message.h"
#include "platform/MessageBox.h"

#include <QString>

#include <functional>
#include <optional>

namespace shell {

int ShowAppMessageBox(const QString& text, plat::UINT style = plat::MB_OK);
// The same with a text of the string table.
int ShowAppMessageBoxId(int stringId, plat::UINT style = plat::MB_OK);

// Set when command 5 ("/STOP") arrived: later boxes answer OK unseen.
void SetApplicationStopping(bool stopping);
bool IsApplicationStopping();

// Where the hook finds the owner window: the first visible program window in
// the order settings dialog, feature dialog, control window, main window.
void SetMessageBoxOwnerProvider(std::function<plat::HWND()> provider);

// Answers boxes for someone who asked for the action they belong to (the
// automation interface): while set, each box is offered to it first, and an
// answer it gives is returned without showing the box (the text is still
// traced). Null removes it.
using MessageBoxAnswerer = std::function<std::optional<int>(const QString& text, plat::UINT style)>;
void SetMessageBoxAnswerer(MessageBoxAnswerer answerer);

// The application title (string 57344).
QString ApplicationTitle();

} // namespace shell
