/*
 * Hosts the wireless service: Run retries the back end's initialisation once a second, then Serve
 * opens the tethering channel and the command channel over the shared helper, controller and peer
 * policy, and blocks on the stop event until RequestStop sets it. The stop event is the one state
 * every wait polls, so a stop during initialisation, during the command channel's listen retries
 * or while serving ends Run. Whether or not initialisation or serving succeeded, Run finishes by
 * shutting the controller down and deleting the helper's profile.
 */
#include "service/ServiceHost.h"

#include "platform/Clock.h"
#include "platform/WinVersion.h"
#include "service/BackendFactory.h"
#include "service/CommandChannel.h"
#include "service/TetheringChannel.h"
#include "service/WifiHelper.h"
#include "service/WirelessCtrl.h"
#include "shell/Trace.h"

#include <cerrno>

namespace {
// Pause between initialisation attempts; also the longest a stop request waits while the back end
// is not ready.
constexpr int64_t kInitRetryMs = 1000;
constexpr int64_t kListenRetryMs = 100;

// A Wi-Fi client helper for a platform that has none: it can join nothing.
class CAbsentWifiHelper : public IWifiHelper {
public:
    // Every argument is ignored: the address is emptied and the call fails, so a caller never sees
    // a joined network.
    int32_t SetWiFiSetting(const QString&, const QString&, const QString&, const QString&, QString* address) override
    {
        address->clear();
        LTRACE("CWifiHelper::SetWiFiSetting() m_hClient == NULL\n");
        return svc::TETHERING_RESULT_FAILED;
    }
    int32_t RestoreWiFiSetting() override { return svc::TETHERING_RESULT_OK; }
    int32_t DeleteProfile() override { return svc::TETHERING_RESULT_OK; }
    bool IsTethering() const override { return false; }
};
} // namespace

CServiceHost::CServiceHost(Parts parts, svc::CPeerPolicy& policy) : m_parts(std::move(parts)), m_policy(policy)
{
    // A null helper is replaced here, so every later use of m_parts.helper in Serve and Run may
    // dereference it without a check.
    if (!m_parts.helper) {
        m_parts.helper = std::make_unique<CAbsentWifiHelper>();
    }
}

CServiceHost::~CServiceHost() = default;

CServiceHost::Parts CServiceHost::PlatformParts()
{
    Parts parts;
    parts.controller = CWirelessCtrl::CreateForPlatform();
    parts.helper = svc::MakeWifiHelper();
    parts.osId = plat::CWinVersion::GetOsIdentifier();
    return parts;
}

void CServiceHost::RequestStop()
{
    m_stop.Set();
}

int CServiceHost::Run()
{
    int exitCode = 0;
    if (InitializeBackEnd()) {
        exitCode = Serve();
    }
    // Leave nothing running: the access point, then the tethering profile
    // that a crashed client may have left behind.
    m_parts.controller->Shutdown();
    m_parts.helper->DeleteProfile();
    return exitCode;
}

// Tries the back end once a second until it is ready; false when the
// service was stopped first.
bool CServiceHost::InitializeBackEnd()
{
    for (;;) {
        // The wait comes before the first attempt, so even a back end that is ready at once starts
        // only after kInitRetryMs, unless stopped first.
        if (m_stop.Wait(kInitRetryMs)) {
            return false;
        }
        plat::CTimerService::Instance().Sleep(1);
        LTRACE("ServiceMain cWireless.Initialize\n");
        if (m_parts.controller->Initialize(m_parts.osId) == svc::LUMATRA_SERVICE_RESULT_SUCCESS) {
            return true;
        }
    }
}

int CServiceHost::Serve()
{
    QString problem;
    if (!svc::PrepareRuntimeDir(&problem)) {
        LTRACE("ServiceMain %s\n", qUtf8Printable(problem));
        return EACCES;
    }
    m_tethering = std::make_unique<CTetheringChannel>(*m_parts.helper, m_policy);
    if (!m_tethering->Listen(&problem)) {
        LTRACE("ServiceMain %s\n", qUtf8Printable(problem));
        return EADDRINUSE;
    }
    m_tethering->Start();
    m_command = std::make_unique<CCommandChannel>(*m_parts.controller, m_policy);
    int exitCode = 0;
    // A listen failure is retried every kListenRetryMs until it succeeds; only a stop arriving
    // meanwhile turns it into EADDRINUSE.
    while (!m_command->Listen(&problem)) {
        if (m_stop.Wait(kListenRetryMs)) {
            LTRACE("ServiceMain CreateNamedPipe Failed\n");
            exitCode = EADDRINUSE;
            break;
        }
    }
    if (exitCode == 0) {
        m_command->Start();
        if (m_parts.ready) {
            m_parts.ready();
        }
        m_stop.Wait();
        LTRACE("ServiceMain Exit\n");
        m_command->Stop();
    }
    // The tethering channel was started before the command loop, so it is stopped on both the
    // served path and the failed-listen path.
    m_tethering->Stop();
    return exitCode;
}
