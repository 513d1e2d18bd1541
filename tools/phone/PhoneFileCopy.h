#pragma once

// The companion app's side of a file copy, after the handshake. Started by
// the PC: it answers FILESYNC_START with FILESYNC_START_ACK and states its
// profile and network in FILESYNC_START_CONFIRM. Started by the phone: it
// sends FILESYNC_START_CONFIRM at once. Once the PC accepts (code 0 in
// FILESYNC_START_CONFIRM_ACK with its address and computer name) it asks for
// the login data (or uses the ones it remembers), logs in to the share and
// copies the files one at a time, a FILESYNC_PROGRESS_INFO after each, and
// ends with FILESYNC_FINISH_INFO. A rejected password makes it ask again;
// FILESYNC_CANCEL or a refused login ends it with code 254; a refusal of the
// PC in FILESYNC_START_CONFIRM_ACK with CONNECT_BLUETOOTH_DISCONNECT.
//
// Frames in, frames out, like the session: the copying itself is done in
// steps (Step), so that the caller sends each progress report as it comes.

#include "PhoneFeature.h"
#include "PhoneShareClient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CBluetoothMessage;

struct CPhoneCopyScenario {
    QString profileName;   // the profile named in FILESYNC_START_CONFIRM
    QString shareName;     // "LUMATRA_" + the profile UUID, learnt at setup
    QString phoneFolder;   // the phone's folder taking part in the copy
    uint8_t direction = 1; // phone-started: 1 phone to PC, 0 PC to phone
    uint8_t policy = 0;    // phone-started: 0 replace, 1 keep, 2 keep both
    uint8_t networkMode = 0;        // the network asked for in FILESYNC_START_CONFIRM
    uint8_t startAckCode = 0;       // the answer to FILESYNC_START
    uint8_t confirmCode = 0;        // the code in FILESYNC_START_CONFIRM (version 2)
    std::optional<uint8_t> finishCode; // reported instead of the copy's own outcome
    // Login data the phone remembers from the setup: with both it logs in
    // without asking the PC.
    QString rememberedUser;
    QString rememberedPassword;
    QString shareHost; // overrides the PC's address (a share reached on loopback)
    // The share is reached with smbclient on this port; 0: the simulated share.
    uint16_t smbPort = 0;
};

class CPhoneFileCopy : public IPhoneFeature {
public:
    enum class State {
        Idle,
        WaitStart,        // PC-started: waits for FILESYNC_START
        WaitConfirmAck,   // waits for FILESYNC_START_CONFIRM_ACK
        WaitLogin,        // waits for FILESYNC_GET_LOGININFO_ACK
        Copying,          // Step copies the next file
        Done,             // FILESYNC_FINISH_INFO sent with a success code
        Refused,          // the PC refused, or the copy was cancelled
        Failed,           // the copy failed (its code was reported)
        Broken,           // the PC broke the protocol
    };

    // phoneStarts: the phone sends FILESYNC_START_CONFIRM after the
    // handshake; otherwise it waits for the PC's FILESYNC_START.
    CPhoneFileCopy(CPhoneCopyScenario scenario, bool phoneStarts, std::unique_ptr<IPhoneShareClient> share);
    ~CPhoneFileCopy() override;

    // IPhoneFeature
    void Begin(int version, std::vector<QByteArray>& out, QStringList& lines) override;
    void Handle(const CBluetoothMessage& message, std::vector<QByteArray>& out, QStringList& lines) override;
    bool IsFinished() const override;
    // Done: the copy ended with a success code (0, 242 or 245).
    bool Succeeded() const override { return m_state == State::Done; }
    // Whether Step has a file to copy; the step copies it and reports it.
    bool HasWork() const override { return m_state == State::Copying; }
    void Step(std::vector<QByteArray>& out, QStringList& lines) override;

    State GetState() const { return m_state; }

    // The phone's name for a file that keeps both copies: "name(2).ext", or
    // with another number.
    static QString KeepBothName(const QString& name, int number = 2);

private:
    struct Item {
        QString name;
        uint64_t size = 0;
    };

    void Note(const QString& line) { m_lines->append(line); }
    void HandleFrame(const CBluetoothMessage& message, std::vector<QByteArray>& out);
    void SendConfirm(std::vector<QByteArray>& out);
    void AskLogin(std::vector<QByteArray>& out);
    void TryLogin(const QString& user, const QString& password, std::vector<QByteArray>& out);
    bool PlanCopy();
    // The keep-both name of a file that is not yet where the files go.
    QString FreeKeepBothName(const QString& name) const;
    void Finish(uint8_t code, std::vector<QByteArray>& out);
    void Break(const QString& why);
    // Copies one item; false on an I/O failure, *updated whether a file changed.
    bool CopyItem(const Item& item, bool* updated);

    CPhoneCopyScenario m_scenario;
    bool m_bPhoneStarts;
    std::unique_ptr<IPhoneShareClient> m_share;
    QStringList* m_lines = nullptr; // the caller's lines during a call
    State m_state = State::Idle;
    int m_version = 2;
    QString m_pcAddress;
    QString m_pcName;
    uint8_t m_direction = 1;
    uint8_t m_policy = 0;
    QList<Item> m_items;
    QStringList m_targetNames; // names present where the files go
    int m_next = 0;
    int m_updated = 0;
    int m_skipped = 0;
    uint64_t m_totalBytes = 0;
    uint64_t m_doneBytes = 0;
};

class QCommandLineParser;
struct CPhoneScenario;

// The simulator's command-line options of a copy (--share, --folder, ...).
void AddCopyOptions(QCommandLineParser& parser);
// With --scenario copy: reads them and makes the copy the scenario's
// feature. False with *error when one is missing or out of range.
bool ApplyCopyOptions(const QCommandLineParser& parser, CPhoneScenario& scenario, QString* error);
