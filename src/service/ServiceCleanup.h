#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// The uninstall clean-up of the wireless service (service control 129, a
// signal on this system): it tells every running lumatra to end, removes
// the shares of the pairing profiles and the access point's profile.
//
// Rules: each user's lumatra is started as that user, by an argument
// vector, never through a shell; only share names of the system's own
// form ("LUMATRA_" + a profile UUID) are removed; failures are skipped.
class CServiceCleanup {
public:
    struct Hooks {
        // Runs the stop request of the main program for one logged-in user
        // and waits for it; false when it could not be run.
        std::function<bool(const QString& user, uint32_t uid)> stopUserProgram;
        // Removes one network share by name.
        std::function<bool(const QString& name)> removeShare;
        // Stops the access point and deletes its profile, then the tethering
        // profile left recorded (a temporary controller and helper).
        std::function<void()> deleteWirelessProfiles;
    };
    explicit CServiceCleanup(Hooks hooks);

    void Run();

    // The share names of the pairing profiles in the settings file that
    // have the system's own form.
    static QStringList ProfileShareNames();
    // True for "LUMATRA_" followed by a UUID text.
    static bool IsOwnShareName(const QString& name);

    // The main program for a service running from serviceDir: beside it in a
    // build tree, in the installed bin folder for the installed service.
    static QString MainProgramPath(const QString& serviceDir);

    // Asks each process of the user (uid) that runs the named program to end
    // (SIGTERM, which the program takes as its stop request) and waits up to
    // waitMs for them to go. Returns how many still run. For a program the
    // stop request cannot reach: the service's private view of the file
    // system may lack the user's runtime folder, where the request is taken.
    static int EndUserPrograms(uint32_t uid, const QString& programName, int waitMs);

    // The platform's hooks: the main program (MainProgramPath), run as each
    // logged-on user; the share layer; the platform's back ends.
    static Hooks PlatformHooks(const QString& programDir, uint16_t osId);

private:
    Hooks m_hooks;
};
