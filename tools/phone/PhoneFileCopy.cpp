/*
 * Runs the phone's half of a file copy as a state machine driven by three entry points: Begin
 * picks the first state, Handle moves it on each FILESYNC frame from the PC, and Step copies one
 * planned file per call while the state is Copying. The start and confirm exchange leads to a
 * share login through the injected IPhoneShareClient, and PlanCopy then fixes the file list and
 * byte totals. Every path ends in Finish, which reports a FILESYNC_FINISH_INFO code and maps it to
 * a final state. Each entry point stores the caller's line list first, because Note writes through
 * that pointer.
 */
#include "PhoneFileCopy.h"

#include "link/BluetoothMessage.h"
#include "link/LinkCodes.h"

#include <QDir>
#include <QFileInfo>

namespace {

// FILESYNC_FINISH_INFO codes the phone reports.
constexpr uint8_t kFinishOk = 0;
// 232 is reported when the share cannot be reached at login, 245 when the plan leaves nothing to
// copy, 248 when planning or a file copy fails, and 254 on a cancel or a login prompt the PC
// declines.
constexpr uint8_t kFinishWlanFailed = 232;
constexpr uint8_t kFinishSomeNotUpdated = 242;
constexpr uint8_t kFinishNothingUpdated = 245;
constexpr uint8_t kFinishCopyError = 248;
constexpr uint8_t kFinishCancelled = 254;

QByteArray Frame(uint32_t command, const CPayloadWriter& payload)
{
    CBluetoothMessage message;
    if (!message.BuildFrameFromPayload(FILESYNC, command, false, payload.Bytes())) {
        return {};
    }
    return message.GetFrame();
}

QByteArray DisconnectFrame()
{
    CBluetoothMessage message;
    if (!message.BuildFrameFromPayload(CONNECT, CONNECT_BLUETOOTH_DISCONNECT, false, QByteArray())) {
        return {};
    }
    return message.GetFrame();
}

// 242 and 245 count as success along with 0; any other code except 254 makes the final state
// Failed.
bool IsSuccess(uint8_t code)
{
    return code == kFinishOk || code == kFinishSomeNotUpdated || code == kFinishNothingUpdated;
}

} // namespace

CPhoneFileCopy::CPhoneFileCopy(CPhoneCopyScenario scenario, bool phoneStarts,
                               std::unique_ptr<IPhoneShareClient> share)
    : m_scenario(std::move(scenario)), m_bPhoneStarts(phoneStarts), m_share(std::move(share))
{
}

CPhoneFileCopy::~CPhoneFileCopy() = default;

bool CPhoneFileCopy::IsFinished() const
{
    return m_state == State::Done || m_state == State::Refused || m_state == State::Failed ||
           m_state == State::Broken;
}

// The mark goes before the last dot: report.pdf with 2 gives report(2).pdf, and a.tar.gz gives
// a.tar(2).gz. With no dot, or a dot only in first place, it is appended, so README gives
// README(2) and .profile gives .profile(2).
QString CPhoneFileCopy::KeepBothName(const QString& name, int number)
{
    const QString mark = QStringLiteral("(%1)").arg(number);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) {
        return name + mark;
    }
    return name.left(dot) + mark + name.mid(dot);
}

QString CPhoneFileCopy::FreeKeepBothName(const QString& name) const
{
    // "(2)" is added; when that name is taken too, the next free number,
    // so that no file already there is overwritten.
    int number = 2;
    // m_targetNames grows as files are copied, so a name handed out earlier in this copy also
    // counts as taken.
    while (m_targetNames.contains(KeepBothName(name, number))) {
        ++number;
    }
    return KeepBothName(name, number);
}

void CPhoneFileCopy::Begin(int version, std::vector<QByteArray>& out, QStringList& lines)
{
    m_lines = &lines;
    m_version = version;
    // A phone-started copy takes direction and policy from the scenario; a PC-started one learns
    // them from FILESYNC_START.
    if (m_bPhoneStarts) {
        m_direction = m_scenario.direction;
        m_policy = m_scenario.policy;
        SendConfirm(out);
    } else {
        m_state = State::WaitStart;
    }
}

void CPhoneFileCopy::SendConfirm(std::vector<QByteArray>& out)
{
    CPayloadWriter payload;
    payload.String(m_scenario.profileName);
    // Version 1 sends only the profile name; version 2 adds network mode, confirm code and four
    // hotspot strings.
    if (m_version >= 2) {
        // The phone's own access point is offered only when it asks for it.
        const bool hotspot = m_scenario.networkMode == NETWORK_TETHERING;
        payload.Byte(m_scenario.networkMode).Byte(m_scenario.confirmCode);
        // Aggregate initialisation with four empty values overrides the member defaults, so unless
        // the phone's own access point is asked for, the four strings go out empty.
        const CPhoneHotspot offered = hotspot ? CPhoneHotspot() : CPhoneHotspot{{}, {}, {}, {}};
        payload.String(offered.ssid).String(offered.key).String(offered.authentication).String(offered.cipher);
    }
    Note(QStringLiteral("SEND FILESYNC_START_CONFIRM profile=%1 mode=%2 code=%3")
               .arg(m_scenario.profileName)
               .arg(m_scenario.networkMode)
               .arg(m_scenario.confirmCode));
    out.push_back(Frame(FILESYNC_START_CONFIRM, payload));
    m_state = State::WaitConfirmAck;
}

void CPhoneFileCopy::AskLogin(std::vector<QByteArray>& out)
{
    Note(QStringLiteral("SEND FILESYNC_GET_LOGININFO"));
    out.push_back(Frame(FILESYNC_GET_LOGININFO, CPayloadWriter()));
    m_state = State::WaitLogin;
}

void CPhoneFileCopy::Break(const QString& why)
{
    Note(QStringLiteral("FAIL %1").arg(why));
    m_state = State::Broken;
}

void CPhoneFileCopy::Handle(const CBluetoothMessage& message, std::vector<QByteArray>& out, QStringList& lines)
{
    m_lines = &lines;
    // Frames of any other category are dropped without a log line.
    if (message.GetCategory() == FILESYNC) {
        HandleFrame(message, out);
    }
}

void CPhoneFileCopy::HandleFrame(const CBluetoothMessage& message, std::vector<QByteArray>& out)
{
    const uint32_t command = message.GetCommand();
    if (command == FILESYNC_CANCEL) {
        Note(QStringLiteral("RECV FILESYNC_CANCEL"));
        // A cancel finishes with 254 once the conversation is under way; before Begin, or after
        // any final state, it is only logged.
        if (!IsFinished() && m_state != State::Idle) {
            Finish(kFinishCancelled, out);
        }
        return;
    }
    switch (m_state) {
    case State::WaitStart: {
        const auto direction = message.Value(0);
        const auto policy = message.Value(1);
        // Direction and policy are required values and are narrowed to a byte; the network mode is
        // optional and logged as - when absent.
        if (command != FILESYNC_START || !direction || !policy) {
            Break(QStringLiteral("expected FILESYNC_START"));
            return;
        }
        m_direction = static_cast<uint8_t>(*direction);
        m_policy = static_cast<uint8_t>(*policy);
        const auto mode = message.Value(2);
        Note(QStringLiteral("RECV FILESYNC_START direction=%1 policy=%2 mode=%3")
                   .arg(m_direction)
                   .arg(m_policy)
                   .arg(mode ? QString::number(*mode) : QStringLiteral("-")));
        CPayloadWriter ack;
        ack.Byte(m_scenario.startAckCode);
        Note(QStringLiteral("SEND FILESYNC_START_ACK code=%1").arg(m_scenario.startAckCode));
        out.push_back(Frame(FILESYNC_START_ACK, ack));
        // A nonzero start answer ends the copy as Refused without a FINISH_INFO.
        if (m_scenario.startAckCode != 0) {
            m_state = State::Refused;
            return;
        }
        SendConfirm(out);
        return;
    }
    case State::WaitConfirmAck: {
        const auto code = message.Value(0);
        const auto address = message.String(0);
        const auto name = message.String(1);
        if (command != FILESYNC_START_CONFIRM_ACK || !code || !address || !name) {
            Break(QStringLiteral("expected FILESYNC_START_CONFIRM_ACK"));
            return;
        }
        Note(QStringLiteral("RECV FILESYNC_START_CONFIRM_ACK code=%1 address=%2 name=%3")
                   .arg(*code)
                   .arg(*address, *name));
        if (*code != 0) {
            // The PC refused the copy: the companion app says goodbye.
            Note(QStringLiteral("SEND CONNECT_BLUETOOTH_DISCONNECT"));
            out.push_back(DisconnectFrame());
            m_state = State::Refused;
            return;
        }
        // --share-host replaces the PC's stated address for every later share call.
        m_pcAddress = m_scenario.shareHost.isEmpty() ? *address : m_scenario.shareHost;
        m_pcName = *name;
        // Remembered login data skip the prompt only when both user and password are non-empty.
        if (!m_scenario.rememberedUser.isEmpty() && !m_scenario.rememberedPassword.isEmpty()) {
            TryLogin(m_scenario.rememberedUser, m_scenario.rememberedPassword, out);
        } else {
            AskLogin(out);
        }
        return;
    }
    case State::WaitLogin: {
        const auto result = message.Value(0);
        const auto user = message.String(0);
        const auto password = message.String(1);
        if (command != FILESYNC_GET_LOGININFO_ACK || !result) {
            Break(QStringLiteral("expected FILESYNC_GET_LOGININFO_ACK"));
            return;
        }
        // The password itself is never printed.
        Note(QStringLiteral("RECV FILESYNC_GET_LOGININFO_ACK result=%1 user=%2")
                   .arg(*result)
                   .arg(user.value_or(QString())));
        // A nonzero result or a missing user or password ends the copy with 254, which Finish maps
        // to Refused.
        if (*result != 0 || !user || !password) {
            Finish(kFinishCancelled, out);
            return;
        }
        TryLogin(*user, *password, out);
        return;
    }
    default:
        Note(QStringLiteral("RECV FILESYNC/%1 ignored").arg(command));
        return;
    }
}

void CPhoneFileCopy::TryLogin(const QString& user, const QString& password, std::vector<QByteArray>& out)
{
    const ShareLogin login = m_share->Login(m_pcAddress, m_pcName, m_scenario.shareName, user, password);
    // A bad password asks the PC again, so the prompt repeats until a login works or the PC
    // answers with a nonzero result.
    if (login == ShareLogin::BadCredentials) {
        Note(QStringLiteral("LOGIN REFUSED %1 as %2").arg(m_scenario.shareName, user));
        AskLogin(out);
        return;
    }
    if (login == ShareLogin::Unreachable) {
        Note(QStringLiteral("SHARE UNREACHABLE //%1/%2").arg(m_pcAddress, m_scenario.shareName));
        Finish(kFinishWlanFailed, out);
        return;
    }
    Note(QStringLiteral("LOGIN OK //%1/%2 as %3").arg(m_pcAddress, m_scenario.shareName, user));
    CPayloadWriter startInfo;
    startInfo.Byte(0);
    Note(QStringLiteral("SEND FILESYNC_START_INFO"));
    out.push_back(Frame(FILESYNC_START_INFO, startInfo));
    // With --finish-code the chosen code is reported right after FILESYNC_START_INFO, without
    // planning or copying.
    if (m_scenario.finishCode) {
        Finish(*m_scenario.finishCode, out);
        return;
    }
    if (!PlanCopy()) {
        Finish(kFinishCopyError, out);
        return;
    }
    // Copying is set before the empty check: Finish then overwrites it with Done for 245, and
    // otherwise HasWork turns true and the caller drives Step.
    m_state = State::Copying;
    if (m_items.isEmpty()) {
        Finish(kFinishNothingUpdated, out);
    }
}

bool CPhoneFileCopy::PlanCopy()
{
    QList<Item> sources;
    // Direction 1 copies the phone folder's regular files, sorted by name and without symlinks, to
    // the share. Any other value copies the share's listing into the phone folder, creating the
    // folder when needed.
    if (m_direction == 1) {
        const QDir folder(m_scenario.phoneFolder);
        if (m_scenario.phoneFolder.isEmpty() || !folder.exists()) {
            return false;
        }
        for (const QFileInfo& info : folder.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
            if (IsPlainFileName(info.fileName())) {
                sources.append({info.fileName(), static_cast<uint64_t>(info.size())});
            }
        }
        const auto present = m_share->List();
        if (!present) {
            return false;
        }
        for (const CShareFile& file : *present) {
            m_targetNames.append(file.name);
        }
    } else {
        const auto listed = m_share->List();
        if (!listed || !QDir().mkpath(m_scenario.phoneFolder)) {
            return false;
        }
        for (const CShareFile& file : *listed) {
            sources.append({file.name, file.size});
        }
        m_targetNames = QDir(m_scenario.phoneFolder).entryList(QDir::Files);
    }
    for (const Item& item : sources) {
        // Policy 1 leaves files already present alone and counts them as skipped; policy 0 reuses
        // the name, and policy 2 picks a keep-both name in CopyItem.
        if (m_policy == 1 && m_targetNames.contains(item.name)) {
            ++m_skipped;
            continue;
        }
        m_items.append(item);
        m_totalBytes += item.size;
    }
    Note(QStringLiteral("COPY %1 file(s), %2 byte(s), %3 kept as they were")
               .arg(m_items.size())
               .arg(m_totalBytes)
               .arg(m_skipped));
    return true;
}

bool CPhoneFileCopy::CopyItem(const Item& item, bool* updated)
{
    QString target = item.name;
    // Example with policy 2: the target holds a.txt and the sources are a.txt and a(2).txt. a.txt
    // goes to a(2).txt, which is then recorded, so a(2).txt goes to a(2)(2).txt.
    if (m_policy == 2 && m_targetNames.contains(target)) {
        target = FreeKeepBothName(item.name);
    }
    *updated = true;
    m_targetNames.append(target);
    if (m_direction == 1) {
        // The source path is always built from item.name; only the destination uses the possibly
        // renamed target.
        return m_share->Put(m_scenario.phoneFolder + QLatin1Char('/') + item.name, target);
    }
    return m_share->Get(item.name, m_scenario.phoneFolder + QLatin1Char('/') + target);
}

void CPhoneFileCopy::Step(std::vector<QByteArray>& out, QStringList& lines)
{
    m_lines = &lines;
    // Outside Copying, or with every item done, a call does nothing.
    if (m_state != State::Copying || m_next >= m_items.size()) {
        return;
    }
    const Item item = m_items.at(m_next++);
    bool updated = false;
    if (!CopyItem(item, &updated)) {
        Note(QStringLiteral("COPY FAILED %1").arg(item.name));
        Finish(kFinishCopyError, out);
        return;
    }
    m_updated += updated ? 1 : 0;
    m_doneBytes += item.size;
    CPayloadWriter progress;
    // Progress carries the 1-based index just copied, the item count, total and done bytes, the
    // item's size twice and its name. With three files of 10, 20 and 30 bytes, the second step
    // sends 2, 3, 60, 30, 20, 20.
    progress.UInt32(static_cast<uint32_t>(m_next))
        .UInt32(static_cast<uint32_t>(m_items.size()))
        .UInt64(m_totalBytes)
        .UInt64(m_doneBytes)
        .UInt64(item.size)
        .UInt64(item.size)
        .String(item.name);
    Note(QStringLiteral("SEND FILESYNC_PROGRESS_INFO %1/%2 %3").arg(m_next).arg(m_items.size()).arg(item.name));
    out.push_back(Frame(FILESYNC_PROGRESS_INFO, progress));
    if (m_next >= m_items.size()) {
        // Files kept as they were by the user's choice ("do not copy") are
        // no failure: every file meant to be copied was.
        Finish(kFinishOk, out);
    }
}

void CPhoneFileCopy::Finish(uint8_t code, std::vector<QByteArray>& out)
{
    CPayloadWriter finish;
    finish.Byte(code).UInt32(static_cast<uint32_t>(m_updated)).UInt32(static_cast<uint32_t>(m_skipped));
    Note(QStringLiteral("SEND FILESYNC_FINISH_INFO code=%1 updated=%2 kept=%3").arg(code).arg(m_updated).arg(m_skipped));
    out.push_back(Frame(FILESYNC_FINISH_INFO, finish));
    // 254 maps to Refused; 0, 242 and 245 map to Done; any other code, e.g. 232 or 248, maps to
    // Failed. The counts sent are the files updated and the files skipped by policy 1.
    m_state = code == kFinishCancelled ? State::Refused : IsSuccess(code) ? State::Done : State::Failed;
}
