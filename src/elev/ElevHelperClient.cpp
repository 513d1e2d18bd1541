/*
 * Runs the helper as a child process and speaks the line protocol with it. Start launches the
 * helper, waits for its greeting and turns pkexec's refusals into statuses. Each interface method
 * then goes through Call, which writes one encoded request and reads one reply line through
 * ReadLine. Any failure in that exchange calls Stop, which clears m_bAlive and drops the process,
 * so every later Call returns E_FAIL at once.
 */
#include "elev/ElevHelperClient.h"

#include "elev/ElevProtocol.h"
#include "shell/Trace.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace {

// How long the user may take to answer the consent prompt.
constexpr int kConsentTimeoutMs = 10 * 60 * 1000;
// How long one request may take in the helper (it runs `net` at most twice).
constexpr int kReplyTimeoutMs = 3 * 60 * 1000;
// pkexec's exit codes: the prompt was dismissed; not authorised.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;
// What pkexec writes (untranslated) when no authentication agent is there.
constexpr char kPkexecNoAgent[] = "No authentication agent found";

constexpr const char* kInstalledHelper = "/usr/libexec/lumatra/lumatra-elev";

} // namespace

CElevHelperClient::CElevHelperClient(QString program, QStringList arguments)
    : m_program(std::move(program)), m_arguments(std::move(arguments))
{
}

CElevHelperClient::~CElevHelperClient()
{
    Stop();
}

std::unique_ptr<CElevHelperClient> CElevHelperClient::ForInstalledHelper()
{
    QString helper = qEnvironmentVariable("LUMATRA_ELEV_HELPER");
    // An empty variable is treated like an unset one, so the installed path is used.
    if (helper.isEmpty()) {
        helper = QString::fromLatin1(kInstalledHelper);
    }
    // pkexec gets the helper path as its first argument, so it runs "<helper> --serve" with
    // elevated rights.
    return std::make_unique<CElevHelperClient>(QStringLiteral("pkexec"), QStringList{helper, QStringLiteral("--serve")});
}

uint32_t CElevHelperClient::Start()
{
    // A helper still running from an earlier Start is shut down first, so this object never owns
    // more than one process.
    Stop();
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(m_program);
    m_process->setArguments(m_arguments);
    // Standard error is kept apart: pkexec says there why it refused.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start();
    QByteArray greeting;
    // The wait is up to three minutes for the process to start, then ten for the greeting while
    // the prompt is open. ReadLine keeps the line end, so the comparison includes the "\n" that
    // kHelperGreeting ends with.
    if (m_process->waitForStarted(kReplyTimeoutMs) && ReadLine(kConsentTimeoutMs, &greeting) &&
        greeting == elev::kHelperGreeting) {
        m_bAlive = true;
        LTRACE("CElevHelperClient::Start() = 0\n");
        return 0;
    }
    // A crash, a timeout or a wrong greeting keeps the generic failure; only a normal exit with
    // one of pkexec's two codes is told apart.
    uint32_t status = plat::SHARE_STATUS_FAILED;
    if (m_process->state() == QProcess::NotRunning && m_process->exitStatus() == QProcess::NormalExit) {
        if (m_process->exitCode() == kPkexecDismissed) {
            status = STATUS_DECLINED;
        } else if (m_process->exitCode() == kPkexecNotAuthorized) {
            // pkexec ends so also when no agent could ask for the password;
            // only its own words tell the two apart.
            const bool noAgent = m_process->readAllStandardError().contains(kPkexecNoAgent);
            status = noAgent ? STATUS_NO_AGENT : STATUS_BLOCKED_BY_POLICY;
        }
    }
    LTRACE("CElevHelperClient::Start() = %u\n", status);
    // The failed process is ended and dropped here, so a later Start begins afresh.
    Stop();
    return status;
}

void CElevHelperClient::Stop()
{
    m_bAlive = false;
    if (!m_process) {
        return;
    }
    if (m_process->state() != QProcess::NotRunning) {
        m_process->closeWriteChannel(); // the helper ends at the end of its input
        // The helper gets five seconds to finish on its own, then is killed and given five more;
        // the process object is released either way.
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

bool CElevHelperClient::ReadLine(int timeoutMs, QByteArray* line)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Loops until a whole line is buffered. It gives up when more than kMaxRequestLine bytes
    // arrive without a line end, when the deadline passes, or when no data comes in the remaining
    // time, as when the process has ended.
    while (!m_process->canReadLine()) {
        if (m_process->bytesAvailable() > elev::kMaxRequestLine || deadline.hasExpired() ||
            !m_process->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            return false;
        }
    }
    *line = m_process->readLine();
    return true;
}

elev::HRESULT CElevHelperClient::Call(const QString& method, const QStringList& arguments, uint32_t* lpResult)
{
    // After a failed Start or a broken exchange m_process is null, so this check must come first.
    if (!m_bAlive) {
        return elev::E_FAIL;
    }
    QByteArray line;
    elev::CElevReply reply;
    const QByteArray request = elev::EncodeRequest(method, arguments);
    // A short write, a missing reply or a malformed one all count as a dead helper; Stop ends it,
    // so a late reply can never be read as the answer to the next request.
    if (m_process->write(request) != request.size() || !ReadLine(kReplyTimeoutMs, &line) ||
        !elev::DecodeReply(line, &reply)) {
        LTRACE("CElevHelperClient::%s the helper does not answer\n", qUtf8Printable(method));
        Stop();
        return elev::E_FAIL;
    }
    // When the helper sends "-" (the method gave no status), the caller's value stays as it was.
    if (lpResult && reply.hasResult) {
        *lpResult = reply.result;
    }
    return reply.hr;
}

elev::HRESULT CElevHelperClient::Init(long lReserved)
{
    // Numbers travel as decimal text; the helper parses them back and refuses the request with
    // E_INVALIDARG if that fails.
    return Call(QStringLiteral("Init"), {QString::number(lReserved)}, nullptr);
}

elev::HRESULT CElevHelperClient::ShareCreate(const QString& bstrShareName, const QString& bstrPath,
                                             const QString& bstrDescription, uint32_t* lpResult)
{
    return Call(QStringLiteral("ShareCreate"), {bstrShareName, bstrPath, bstrDescription}, lpResult);
}

elev::HRESULT CElevHelperClient::ShareDelete(const QString& bstrShareName, uint32_t* lpResult)
{
    return Call(QStringLiteral("ShareDelete"), {bstrShareName}, lpResult);
}

elev::HRESULT CElevHelperClient::ShareAddUser(const QString& bstrPath, const QString& bstrUser, uint32_t* lpResult)
{
    return Call(QStringLiteral("ShareAddUser"), {bstrPath, bstrUser}, lpResult);
}

elev::HRESULT CElevHelperClient::ShareRemoveUser(const QString& bstrPath, const QString& bstrUser,
                                                 uint32_t* lpResult)
{
    return Call(QStringLiteral("ShareRemoveUser"), {bstrPath, bstrUser}, lpResult);
}

elev::HRESULT CElevHelperClient::ShareCheck(const QString& bstrShareName, const QString& bstrPath, uint32_t* lpResult)
{
    return Call(QStringLiteral("ShareCheck"), {bstrShareName, bstrPath}, lpResult);
}

elev::HRESULT CElevHelperClient::RDPEnable(long bEnable, uint32_t* lpResult)
{
    return Call(QStringLiteral("RDPEnable"), {QString::number(bEnable)}, lpResult);
}

elev::HRESULT CElevHelperClient::RDPAddUser(const QString& bstrUser, uint32_t* lpResult)
{
    return Call(QStringLiteral("RDPAddUser"), {bstrUser}, lpResult);
}

elev::HRESULT CElevHelperClient::RDPRemoveUser(const QString& bstrUser, uint32_t* lpResult)
{
    return Call(QStringLiteral("RDPRemoveUser"), {bstrUser}, lpResult);
}
