#pragma once

// The share server in the helper process: each method is one request line to
// the helper and one reply line back (elev/ElevProtocol.h). The helper is
// started once (through polkit's pkexec, which asks the user for consent) and
// lives until this object is destroyed. Use it from one thread only.
//
// A helper that ended, broke the protocol or stayed silent fails every later
// call at once with E_FAIL.

#include "elev/Lumatra_ElevCom.h"

#include <QStringList>

#include <memory>

class QProcess;

class CElevHelperClient : public ILumatra_ElevCom {
public:
    // Status of Start when the user declined the consent prompt, and when
    // the system's policy does not let this user run the helper.
    static constexpr uint32_t STATUS_DECLINED = 1223;
    static constexpr uint32_t STATUS_BLOCKED_BY_POLICY = 1260;
    // Status of Start when no authentication agent runs in the session to
    // ask for the password (pkexec ends as for a refusal then).
    static constexpr uint32_t STATUS_NO_AGENT = 1312;

    // program and arguments start the helper in its serving mode.
    CElevHelperClient(QString program, QStringList arguments);
    ~CElevHelperClient() override;

    // Starts the helper and waits for its greeting (the consent prompt is on
    // screen meanwhile). 0, STATUS_DECLINED, STATUS_BLOCKED_BY_POLICY,
    // STATUS_NO_AGENT, or another nonzero status when it could not be started.
    uint32_t Start();

    // The usual way in: pkexec with the installed helper (LUMATRA_ELEV_HELPER
    // names another helper program, for development).
    static std::unique_ptr<CElevHelperClient> ForInstalledHelper();

    elev::HRESULT Init(long lReserved) override;
    elev::HRESULT ShareCreate(const QString& bstrShareName, const QString& bstrPath, const QString& bstrDescription,
                              uint32_t* lpResult) override;
    elev::HRESULT ShareDelete(const QString& bstrShareName, uint32_t* lpResult) override;
    elev::HRESULT ShareAddUser(const QString& bstrPath, const QString& bstrUser, uint32_t* lpResult) override;
    elev::HRESULT ShareRemoveUser(const QString& bstrPath, const QString& bstrUser, uint32_t* lpResult) override;
    elev::HRESULT ShareCheck(const QString& bstrShareName, const QString& bstrPath, uint32_t* lpResult) override;
    elev::HRESULT RDPEnable(long bEnable, uint32_t* lpResult) override;
    elev::HRESULT RDPAddUser(const QString& bstrUser, uint32_t* lpResult) override;
    elev::HRESULT RDPRemoveUser(const QString& bstrUser, uint32_t* lpResult) override;

private:
    elev::HRESULT Call(const QString& method, const QStringList& arguments, uint32_t* lpResult);
    bool ReadLine(int timeoutMs, QByteArray* line);
    void Stop();

    QString m_program;
    QStringList m_arguments;
    std::unique_ptr<QProcess> m_process;
    bool m_bAlive = false;
};
