#pragma once

// The main program's own wiring: the control window's view of the store, the
// real I/O thread, transport window and engine, the services, and the whole
// program run (apps/lumatra/main.cpp only calls RunLumatra).

#include "shell/AutomationHooks.h"
#include "shell/CtrlWndServices.h"

#include <QString>

#include <functional>

class CDataBase;

namespace shell {

// The control window's view of the process-wide store.
class CShellStoreAdapter : public IShellStore {
public:
    explicit CShellStoreAdapter(CDataBase& store) : m_store(store) {}

    std::optional<CShellProfile> CurrentProfile() const override;
    int ProfileCount() const override;
    int UserProfileCount() const override;
    bool SaveProfiles() override;
    bool DeleteProfile(const QString& uuid) override;
    void SetSharedFolderUpdated(bool updated) override;
    void SetCopyDirection(int direction) override;
    uint64_t WizardPhoneAddress() const override;
    QString SetupShareName() const override;
    void ClearSetupShareName() override;
    int LastWizardPage() const override;
    uint8_t PhoneResultCode() const override;
    uint32_t PcModelClass() const override;
    bool IsStopRequested() const override;
    uint8_t ResumeState() const override;
    void SetResumeState(uint8_t state) override;
    void SetResumeTime(int64_t ms) override;
    std::optional<CShellProfile> WorkProfile() const override;

private:
    CDataBase& m_store;
};

// Opens a folder in the file manager: only a path that resolves to an
// existing directory, handed over as a folder address (never run as a
// command). opener receives the canonical directory; false when the path
// is not an existing directory or the opener fails.
bool OpenExistingFolder(const QString& path, const std::function<bool(const QString& canonicalDir)>& opener);
// The same with the desktop's file manager.
bool OpenFolderWithDesktop(const QString& path);

// Runs the main program with its command-line arguments (after the program
// name) and the automation interface makeAutomation makes (none when it is
// empty); returns the process exit code.
int RunLumatra(const QStringList& arguments, const AutomationFactory& makeAutomation);

} // namespace shell
