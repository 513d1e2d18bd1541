#pragma once

// What the running program tells its automation interface, and how it makes
// one. The program's wiring knows the interface only through this, so that
// the interface (src/automation/) stays apart from the program's windows and
// its wiring and can be left out of a program that offers none.

#include "link/EngineTypes.h"
#include "platform/Message.h"
#include "shell/ResultCodes.h"

#include <functional>
#include <memory>
#include <vector>

class CDataBase;
class CFelioraLauncher;
class QDialog;

namespace shell {

class IAutomation {
public:
    virtual ~IAutomation() = default;

    // A feature dialog was made and is about to run (type: the dialog
    // runner's dialog type).
    virtual void OnDialog(int type, QDialog* dialog) = 0;
    // What the control window told the main window: the tethering state and
    // the phone's battery level.
    virtual void OnTetheringShown(bool on) = 0;
    virtual void OnBatteryShown(int percent) = 0;
    // What the control window told the tray: the phone's new events, and the
    // progress (the share shown) and end of a copy the phone started.
    virtual void OnPhoneEvents(const std::vector<CEventRecord>& events) = 0;
    virtual void OnPhoneCopyProgress(int percent) = 0;
    virtual void OnPhoneCopyEnded(ResultCode result) = 0;
};

// What an automation interface works with; the references outlive it.
struct CAutomationContext {
    plat::HWND controlWindow = 0;
    CDataBase* store = nullptr;
    // The main window once made (null before).
    std::function<CFelioraLauncher*()> mainWindow;
    // Whether the program is exiting (then no feature starts).
    std::function<bool()> exiting;
};

// Makes the program's automation interface, offered to its users; null when
// it cannot be offered (no session bus, the name taken).
using AutomationFactory = std::function<std::unique_ptr<IAutomation>(const CAutomationContext&)>;

} // namespace shell
