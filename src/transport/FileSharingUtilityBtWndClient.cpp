// The outgoing side of the vendor transport window: the client port, and the
// chain that connects it to the phone (SDP connection, service search, port
// connection).
#include "transport/FileSharingUtilityBtWnd.h"

#include "shell/AppMessages.h"
#include "shell/ResultCodes.h"
#include "transport/FileSharingUtilityThread.h"

#include <algorithm>

namespace {

// Passed unchanged to every BtCreateCOMM call in this file, both when checking a port this program
// already owns and when making a new one.
constexpr uint32_t kCreateFlags = 3;
// Passed unchanged to BtConnectCOMM2 when the client port is connected to the phone's channel.
constexpr uint32_t kConnectMode = 3;

// The phone's service: a sequence of the service class's UUID128, and the
// attribute list asking for 0x0004 (protocol descriptors).
const uint8_t kSearchPattern[] = {0x35, 0x11, 0x1C, 0x56, 0xB6, 0x8E, 0x2F, 0x20, 0xE3, 0x42, 0xBE,
                                  0x87, 0xF2, 0x72, 0xB5, 0xDA, 0x6E, 0xFB, 0x67};
const uint8_t kAttributeList[] = {0x35, 0x03, 0x09, 0x00, 0x04};
// ChannelInResult matches these bytes only as one contiguous run. The channel number is the single
// byte that follows the run.
const uint8_t kChannelMarker[] = {0x19, 0x00, 0x03, 0x08};

// Least significant byte first. For example, 0x112233445566 becomes
// {0x66,0x55,0x44,0x33,0x22,0x11}. GetRemoteAddress folds the stack's bytes back the same way.
std::array<uint8_t, 6> AddressBytes(uint64_t value)
{
    std::array<uint8_t, 6> bytes{};
    for (int i = 0; i < 6; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return bytes;
}

// The RFCOMM channel in a service search result: the byte after the first
// "UUID16 RFCOMM, uint8" header, read only inside the result; 0 when there
// is none (also when the header ends the result).
uint8_t ChannelInResult(const uint8_t* result, uint32_t length)
{
    if (result == nullptr) {
        return 0;
    }
    const uint8_t* end = result + length;
    // std::search returns end when the marker is absent. A null result was already turned away
    // above, so the range is valid.
    const uint8_t* at = std::search(result, end, std::begin(kChannelMarker), std::end(kChannelMarker));
    // Demands at least one byte after the marker. With length 10 and the marker at offset 6, end -
    // at is 4, so the channel would sit at offset 10, outside the result, and 0 is returned. With
    // the marker at offset 5, offset 9 is read.
    if (at == end || end - at <= static_cast<ptrdiff_t>(sizeof kChannelMarker)) {
        return 0;
    }
    return at[sizeof kChannelMarker];
}

// Identity check only: a posted result counts when its lParam is the address of this member block.
// Results carrying any other pointer are dropped by the handlers.
bool IsOurBlock(plat::LPARAM lParam, const VndBtRequestBlock& block)
{
    return reinterpret_cast<const VndBtRequestBlock*>(lParam) == &block;
}

} // namespace

bool CFileSharingUtilityBtWnd::CreateCOMM_Client(uint64_t address)
{
    // Tears down the previous client port and its connections first, so this window holds at most
    // one client port.
    if (m_nClientPort != 0) {
        DestroyCOMM_Client();
    }
    // First pass looks only at ports FindOwnPort reports as ours. Only an exact BtCreateCOMM
    // result reuses one. Any other result destroys that port and clears the client state before
    // the next port is tried.
    for (int port = kFirstClientPort; port <= kLastClientPort; ++port) {
        if (!FindOwnPort(port)) {
            continue; // a port of another program stays as it is
        }
        const QByteArray name = VndBtPortName(port);
        const VndBtResult r = m_api.Call<BtCreateCOMMFn>("BtCreateCOMM", name.constData(), uint8_t(0), kCreateFlags);
        if (r.Exact()) {
            LTRACE("CFileSharingUtilityBtWnd::CreateCOMM_Client Find & Reuse<Port:%d,%d/%d>\n", port, r.ret, r.status);
            m_nClientPort = port;
            m_qwPhoneAddress = address;
            return true;
        }
        LTRACE("CFileSharingUtilityBtWnd::CreateCOMM_Client Find & Destroy<Port:%d,%d/%d>\n", port, r.ret, r.status);
        m_api.Call<BtDestroyCOMMFn>("BtDestroyCOMM", name.constData());
        DestroyCOMM_Client();
    }
    // Second pass takes the first port in the client range whose creation succeeds. The phone
    // address is stored only together with a port.
    for (int port = kFirstClientPort; port <= kLastClientPort; ++port) {
        const QByteArray name = VndBtPortName(port);
        const VndBtResult r = m_api.Call<BtCreateCOMMFn>("BtCreateCOMM", name.constData(), uint8_t(0), kCreateFlags);
        LTRACE("CFileSharingUtilityBtWnd::CreateCOMM_Client _BtCreateCOMM<Port:%d,%d/%d>\n", port, r.ret, r.status);
        if (r.Ok()) {
            m_nClientPort = port;
            m_qwPhoneAddress = address;
            return true;
        }
    }
    // No port could be made: clear all client state and report failure.
    DestroyCOMM_Client();
    return false;
}

bool CFileSharingUtilityBtWnd::DestroyCOMM_Client()
{
    // The I/O thread is asked to drop the link first, waiting up to the disconnect timeout, so it
    // stops using the port before the stack's connections beneath it are removed.
    WaitDisconnect(m_clientThread, m_clientStop);
    if (m_bSdp) {
        const VndBtResult r = m_api.Call<BtDisconnectSDPFn>("BtDisconnectSDP", m_dwSdpConnection);
        LTRACE("CFileSharingUtilityBtWnd::DisconnectCOMM_Client _BtDisconnectSDP<ID:%d,%d/%d>\n",
               int(m_dwSdpConnection), r.ret, r.status);
        // Each piece of state is cleared only when the stack reports success. After a failed
        // teardown the id or port stays recorded, and a later DestroyCOMM_Client tries it again.
        if (r.Ok()) {
            m_bSdp = false;
            m_dwSdpConnection = 0;
        }
    }
    if (m_nConnectedClientPort != 0) {
        const QByteArray name = VndBtPortName(m_nConnectedClientPort);
        const VndBtResult r = m_api.Call<BtDisconnectCOMMFn>("BtDisconnectCOMM", name.constData());
        LTRACE("CFileSharingUtilityBtWnd::DisconnectCOMM_Client _BtDisconnectCOMM<Port:%d,%d/%d>\n",
               m_nConnectedClientPort, r.ret, r.status);
        if (r.Ok()) {
            m_nConnectedClientPort = 0;
        }
    }
    if (m_nClientPort != 0) {
        const QByteArray name = VndBtPortName(m_nClientPort);
        const VndBtResult r = m_api.Call<BtDestroyCOMMFn>("BtDestroyCOMM", name.constData());
        LTRACE("CFileSharingUtilityBtWnd::DestroyCOMM_Client _BtDestroyCOMM<Port:%d,%d/%d>\n", m_nClientPort, r.ret,
               r.status);
        if (r.Ok()) {
            m_nClientPort = 0;
        }
    }
    // The channel is always forgotten. The method returns true whatever the individual stack calls
    // returned.
    m_byRemoteScn = 0;
    return true;
}

uint64_t CFileSharingUtilityBtWnd::GetRemoteAddress() const
{
    // An outgoing link reports the address given to CreateCOMM_Client. It takes precedence over a
    // connected server port.
    if (m_nConnectedClientPort != 0) {
        return m_qwPhoneAddress;
    }
    if (m_nConnectedServerPort == 0) {
        return 0;
    }
    uint8_t address[6] = {};
    const QByteArray name = VndBtPortName(m_nConnectedServerPort);
    if (!m_api.Call<BtGetCOMMRemoteAddressFn>("BtGetCOMMRemoteAddress", name.constData(), address).Ok()) {
        return 0;
    }
    uint64_t value = 0;
    // The stack's six bytes are least significant first. Folding from byte 5 down turns
    // {0x66,...,0x11} into 0x112233445566.
    for (int i = 5; i >= 0; --i) {
        value = (value << 8) | address[i];
    }
    return value;
}

void CFileSharingUtilityBtWnd::PostLinkLoss(plat::LPARAM reason)
{
    // wParam 1 with the reason code in lParam tells the control window that the outgoing link
    // failed.
    plat::PostMessage(m_hParent, WM_APP_COMM_DISCONNECTED, 1, reason);
}

// ---------------------------------------------------------------- the connect chain

bool CFileSharingUtilityBtWnd::ConnectCOMM_Client()
{
    // Starts the chain. SDP CONNECTED calls ConnectSSA, the search RESULT calls ConnectCOMM2, and
    // the port END reports to the client I/O thread.
    const auto address = AddressBytes(m_qwPhoneAddress);
    // The block is zeroed before the stack gets its address. Every posted result for this request
    // is matched against it.
    m_sdpBlock = {};
    uint32_t connection = 0;
    const VndBtResult r = m_api.Call<BtConnectSDPFn>("BtConnectSDP", address.data(), VndBtWindow(GetSafeHwnd()),
                                                     uint32_t(WM_APP_CONNECTSDP), &m_sdpBlock, &connection);
    LTRACE("CFileSharingUtilityBtWnd::ConnectCOMM_Client _BtConnectSDP<%d/%d>\n", r.ret, r.status);
    if (!r.Ok()) {
        // The handlers still see START, ERROR and END. ERROR makes OnAppConnectSDP report a
        // Bluetooth disconnect to the control window.
        PostFailedRequest(WM_APP_CONNECTSDP, VNDBTAPI_NM_CONNECTSDP_START, VNDBTAPI_NM_CONNECTSDP_ERROR,
                          VNDBTAPI_NM_CONNECTSDP_END, &m_sdpBlock);
        return false;
    }
    // The connection id is used by the service search and released by BtDisconnectSDP in
    // DestroyCOMM_Client.
    m_dwSdpConnection = connection;
    m_bSdp = true;
    return true;
}

void CFileSharingUtilityBtWnd::OnAppConnectSDP(plat::WPARAM code, plat::LPARAM lParam)
{
    if (!IsOurBlock(lParam, m_sdpBlock)) {
        return;
    }
    switch (code) {
    case VNDBTAPI_NM_CONNECTSDP_START:
        LTRACE("CFileSharingUtilityBtWnd::OnAppConnectSDP VNDBTAPI_NM_CONNECTSDP_START\n");
        break;
    case VNDBTAPI_NM_CONNECTSDP_ERROR:
        LTRACE("CFileSharingUtilityBtWnd::OnAppConnectSDP VNDBTAPI_NM_CONNECTSDP_ERROR\n");
        PostLinkLoss(static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT));
        break;
    case VNDBTAPI_NM_CONNECTSDP_CONNECTED:
        LTRACE("CFileSharingUtilityBtWnd::OnAppConnectSDP VNDBTAPI_NM_CONNECTSDP_CONNECTED\n");
        // A CONNECTED notice with a nonzero status is treated as a failed connection, and the
        // search is not started.
        if (m_sdpBlock.status != 0) {
            PostLinkLoss(static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT));
        } else {
            ConnectSSA();
        }
        break;
    case VNDBTAPI_NM_CONNECTSDP_END:
        LTRACE("CFileSharingUtilityBtWnd::OnAppConnectSDP VNDBTAPI_NM_CONNECTSDP_END\n");
        break;
    default:
        LTRACE("CFileSharingUtilityBtWnd::OnAppConnectSDP 不定のステータス\n");
        break;
    }
}

bool CFileSharingUtilityBtWnd::ConnectSSA()
{
    // Returns the previous search's result memory to the stack before the block is zeroed and
    // reused.
    m_api.MemFree(m_ssaBlock.result);
    m_ssaBlock = {};
    const VndBtResult r = m_api.Call<BtServiceSearchAttribute2Fn>(
        "BtServiceSearchAttribute2", m_dwSdpConnection, kSearchPattern, uint32_t(sizeof kSearchPattern),
        kAttributeList, uint32_t(sizeof kAttributeList), VndBtWindow(GetSafeHwnd()), uint32_t(WM_APP_SSA2),
        &m_ssaBlock);
    LTRACE("CFileSharingUtilityBtWnd::ConnectSSA _BtServiceSearchAttribute2<%d/%d>\n", r.ret, r.status);
    if (!r.Ok()) {
        // A search that never started ends through OnAppSSA2's ERROR case, which reports a connect
        // failure.
        PostFailedRequest(WM_APP_SSA2, VNDBTAPI_NM_SSA_START, VNDBTAPI_NM_SSA_ERROR, VNDBTAPI_NM_SSA_END, &m_ssaBlock);
        return false;
    }
    return true;
}

void CFileSharingUtilityBtWnd::OnAppSSA2(plat::WPARAM code, plat::LPARAM lParam)
{
    if (!IsOurBlock(lParam, m_ssaBlock)) {
        return;
    }
    switch (code) {
    case VNDBTAPI_NM_SSA_START:
        // The result arrives with RESULT and is given back at END.
        LTRACE("CFileSharingUtilityBtWnd::OnAppSSA2 VNDBTAPI_NM_SSA_START\n");
        // Returns instead of breaking so the result memory is not freed before RESULT reads it.
        return;
    case VNDBTAPI_NM_SSA_ERROR:
        LTRACE("CFileSharingUtilityBtWnd::OnAppSSA2 VNDBTAPI_NM_SSA_ERROR\n");
        PostLinkLoss(static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT));
        return;
    case VNDBTAPI_NM_SSA_RESULT:
        LTRACE("CFileSharingUtilityBtWnd::OnAppSSA2 VNDBTAPI_NM_SSA_RESULT\n");
        // Fails when the stack reports a nonzero status or no RFCOMM channel is found. A
        // BtConnectCOMM2 call that fails is reported later through END, not here.
        if (m_ssaBlock.status != 0 || !ConnectCOMM2()) {
            PostLinkLoss(static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT));
        }
        return;
    case VNDBTAPI_NM_SSA_END:
        LTRACE("CFileSharingUtilityBtWnd::OnAppSSA2 VNDBTAPI_NM_SSA_END\n");
        break;
    default:
        LTRACE("CFileSharingUtilityBtWnd::OnAppSSA2 不定のステータス\n");
        break;
    }
    // Reached only for END and unknown codes. The pointer and length are cleared so the next
    // ConnectSSA does not free the same memory again.
    m_api.MemFree(m_ssaBlock.result);
    m_ssaBlock.result = nullptr;
    m_ssaBlock.resultLength = 0;
}

bool CFileSharingUtilityBtWnd::ConnectCOMM2()
{
    // Channel 0 means no usable channel was found. The whole result is then written to the trace
    // byte by byte.
    const uint8_t channel = ChannelInResult(m_ssaBlock.result, m_ssaBlock.resultLength);
    if (channel == 0) {
        for (uint32_t i = 0; m_ssaBlock.result != nullptr && i < m_ssaBlock.resultLength; ++i) {
            LTRACE("CFileSharingUtilityBtWnd::ConnectCOMM2 SCN-ERROR[0x%02X] - 0x%02X\n", i, m_ssaBlock.result[i]);
        }
        return false;
    }
    // Kept until DestroyCOMM_Client clears it.
    m_byRemoteScn = channel;
    const auto address = AddressBytes(m_qwPhoneAddress);
    const QByteArray name = VndBtPortName(m_nClientPort);
    m_connectBlock = {};
    // Asynchronous: the outcome arrives as WM_APP_CONNECTCOMM messages carrying m_connectBlock.
    const VndBtResult r = m_api.Call<BtConnectCOMM2Fn>("BtConnectCOMM2", name.constData(), address.data(), channel,
                                                       kConnectMode, VndBtWindow(GetSafeHwnd()),
                                                       uint32_t(WM_APP_CONNECTCOMM), &m_connectBlock);
    LTRACE("CFileSharingUtilityBtWnd::ConnectCOMM2 _BtConnectCOMM2<Port:%d,%d/%d>\n", m_nClientPort, r.ret, r.status);
    if (!r.Ok()) {
        // The request never ran: its END must say so, or the I/O thread
        // would open a port that is not connected.
        m_connectBlock.status = r.status != 0 ? r.status : VNDBTAPI_ERROR_CONNECT;
        PostFailedRequest(WM_APP_CONNECTCOMM, VNDBTAPI_NM_CONNECTCOMM_START, VNDBTAPI_NM_CONNECTCOMM_ERROR,
                          VNDBTAPI_NM_CONNECTCOMM_END, &m_connectBlock);
    }
    // Returns true even when the call failed, because the posted END with a nonzero status already
    // reports the failure to the I/O thread.
    return true;
}

void CFileSharingUtilityBtWnd::OnAppConnectComm(plat::WPARAM code, plat::LPARAM lParam)
{
    if (!IsOurBlock(lParam, m_connectBlock)) {
        return;
    }
    switch (code) {
    case VNDBTAPI_NM_CONNECTCOMM_START:
        LTRACE("CFileSharingUtilityBtWnd::OnAppConnectComm VNDBTAPI_NM_CONNECTCOMM_START\n");
        break;
    case VNDBTAPI_NM_CONNECTCOMM_CONNECTED:
        LTRACE("CFileSharingUtilityBtWnd::OnAppConnectComm VNDBTAPI_NM_CONNECTCOMM_CONNECTED\n");
        break;
    case VNDBTAPI_NM_CONNECTCOMM_ERROR:
        LTRACE("CFileSharingUtilityBtWnd::OnAppConnectComm VNDBTAPI_NM_CONNECTCOMM_ERROR\n");
        break;
    case VNDBTAPI_NM_CONNECTCOMM_END:
        // A nonzero status means no connection. The I/O thread gets lParam 0, meaning there is no
        // port to open.
        if (m_connectBlock.status != 0) {
            LTRACE("CFileSharingUtilityBtWnd::OnAppConnectComm VNDBTAPI_NM_CONNECTCOMM_END\n");
            m_nConnectedClientPort = 0;
            if (m_clientThread != 0) {
                plat::PostThreadMessage(m_clientThread, WM_APP_COMM_CONNECT, 0, 0);
            }
            break;
        }
        LTRACE("CFileSharingUtilityBtWnd::OnAppConnectComm VNDBTAPI_NM_CONNECTCOMM_END <Port:%d>\n", m_nClientPort);
        // Only ports in the client or server range get the ExeNotifyCOMM call.
        if (IsVndBtLinkPort(m_nClientPort)) {
            ExeNotifyCOMM(2, m_nClientPort, false);
        }
        // Recorded for GetRemoteAddress and for the BtDisconnectCOMM call in DestroyCOMM_Client.
        m_nConnectedClientPort = m_nClientPort;
        MapPortDevice(m_nClientPort);
        if (m_clientThread != 0) {
            // The port number in lParam tells the client I/O thread which port to open.
            plat::PostThreadMessage(m_clientThread, WM_APP_COMM_CONNECT, 0, m_nClientPort);
        }
        break;
    default:
        LTRACE("CFileSharingUtilityBtWnd::OnAppConnectComm 不定のステータス\n");
        break;
    }
}
