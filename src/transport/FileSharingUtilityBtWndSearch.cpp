// The search of the vendor transport window: the device search for the setup
// wizard and the name query of each phone found.
#include "transport/FileSharingUtilityBtWnd.h"

#include "shell/AppMessages.h"
#include "shell/ResultCodes.h"
#include "transport/BtAddress.h"
#include "transport/BtService.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

namespace {

// Upper bound, in characters, on a remote name taken from a name block.
constexpr int kRemoteNameChars = 299;

uint32_t ReadU32(const uint8_t* at)
{
    uint32_t value = 0;
    // memcpy reads the four bytes at any alignment, in host byte order.
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

void CFileSharingUtilityBtWnd::PostSearch(plat::WPARAM kind, plat::LPARAM lParam, plat::PayloadPtr payload)
{
    // Notices are dropped while no search window is set.
    if (m_hWndEnumSmartPhone != 0) {
        plat::PostMessage(m_hWndEnumSmartPhone, WM_APP_CTRLWND_RESULT, kind, lParam, std::move(payload));
    }
}

bool CFileSharingUtilityBtWnd::EnumSmartPhone(plat::HWND searchWindow)
{
    // Cleared first, so a refusal while not ready posts nothing to an earlier search window.
    m_hWndEnumSmartPhone = 0;
    if (!IsReady()) {
        return false;
    }
    // The request block comes from the vendor API's allocator; once listed, it is freed only on
    // the END notice or on an unknown code.
    auto* block = static_cast<VndBtRequestBlock*>(m_api.MemAlloc(sizeof(VndBtRequestBlock)));
    m_hWndEnumSmartPhone = searchWindow;
    // With no block, PostFailedRequest gets nullptr; OnAppDiscoverDevice2 lets a null block
    // through, and its release then frees nothing.
    if (block == nullptr) {
        PostFailedRequest(WM_APP_DISCOVERDEVICE2, VNDBTAPI_NM_DISCOVERDEVICE_START, VNDBTAPI_NM_DISCOVERDEVICE_ERROR,
                          VNDBTAPI_NM_DISCOVERDEVICE_END, nullptr);
        return false;
    }
    // Listed so that OnAppDiscoverDevice2 can tell this window's searches from blocks already
    // released.
    m_searchBlocks.push_back(block);
    const VndBtResult r =
        m_api.Call<BtDiscoverRemoteDevice2Fn>("BtDiscoverRemoteDevice2", uint32_t(VNDBTAPI_DISCOVER_FLAG),
                                              VndBtWindow(GetSafeHwnd()), uint32_t(WM_APP_DISCOVERDEVICE2), block);
    LTRACE("CFileSharingUtilityBtWnd::EnumSmartPhone _BtDiscoverRemoteDevice2<%d/%d>\n", r.ret, r.status);
    if (!r.Ok()) {
        PostFailedRequest(WM_APP_DISCOVERDEVICE2, VNDBTAPI_NM_DISCOVERDEVICE_START, VNDBTAPI_NM_DISCOVERDEVICE_ERROR,
                          VNDBTAPI_NM_DISCOVERDEVICE_END, block);
        return false;
    }
    return true;
}

void CFileSharingUtilityBtWnd::StopEnumSmartPhone()
{
    if (IsReady()) {
        const VndBtResult r = m_api.Call<BtCancelDiscoverRemoteDeviceFn>("BtCancelDiscoverRemoteDevice");
        LTRACE("CFileSharingUtilityBtWnd::StopEnumSmartPhone _BtCancelDiscoverRemoteDevice<%d/%d>\n", r.ret, r.status);
    }
}

void CFileSharingUtilityBtWnd::OnAppDiscoverDevice2(plat::WPARAM code, plat::LPARAM lParam)
{
    auto* block = reinterpret_cast<VndBtRequestBlock*>(lParam);
    auto it = std::find(m_searchBlocks.begin(), m_searchBlocks.end(), block);
    // A null block passes this check, so notices sent without a block still reach the wizard.
    if (block != nullptr && it == m_searchBlocks.end()) {
        return; // not a search of this window, or one already ended
    }
    // Frees the result buffer before the block that points to it, then drops the block from the
    // list; this does nothing for a null block.
    const auto release = [this, block, it] {
        if (block != nullptr) {
            m_api.MemFree(block->result);
            m_api.MemFree(block);
            m_searchBlocks.erase(it);
        }
    };
    switch (code) {
    case VNDBTAPI_NM_DISCOVERDEVICE_START:
        LTRACE("CFileSharingUtilityBtWnd::OnAppDiscoverDevice2 VNDBTAPI_NM_DISCOVERDEVICE_START\n");
        break;
    case VNDBTAPI_NM_DISCOVERDEVICE_ERROR:
        LTRACE("CFileSharingUtilityBtWnd::OnAppDiscoverDevice2 VNDBTAPI_NM_DISCOVERDEVICE_ERROR\n");
        // The error only informs the wizard; the block stays listed until END releases it.
        PostSearch(CTRLWND_NOTIFY_SEARCH_END, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_SEARCH));
        break;
    case VNDBTAPI_NM_DISCOVERDEVICE_FOUND:
        LTRACE("CFileSharingUtilityBtWnd::OnAppDiscoverDevice2 VNDBTAPI_NM_DISCOVERDEVICE_FOUND\n");
        if (block != nullptr) {
            OnSearchFound(*block);
        }
        break;
    case VNDBTAPI_NM_DISCOVERDEVICE_END:
        LTRACE("CFileSharingUtilityBtWnd::OnAppDiscoverDevice2 VNDBTAPI_NM_DISCOVERDEVICE_END\n");
        release();
        break;
    default:
        // Any other code ends the search with an error and also releases the block here.
        LTRACE("CFileSharingUtilityBtWnd::OnAppDiscoverDevice2 不明なステータス\n");
        PostSearch(CTRLWND_NOTIFY_SEARCH_END, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_SEARCH));
        release();
        break;
    }
}

void CFileSharingUtilityBtWnd::OnSearchFound(const VndBtRequestBlock& block)
{
    // A count, then entries; only whole entries inside the result are read.
    std::vector<uint64_t> phones;
    if (block.result != nullptr && block.resultLength >= 4) {
        // For example, if the result holds 4 bytes plus two and a half entries, room is 2, so a
        // claimed count of 10 reads only 2 entries.
        const uint32_t room = (block.resultLength - 4) / VNDBTAPI_DEVICE_ENTRY_SIZE;
        const uint32_t count = std::min(ReadU32(block.result), room);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* entry = block.result + 4 + i * VNDBTAPI_DEVICE_ENTRY_SIZE;
            const uint32_t flags = ReadU32(entry + VNDBTAPI_DEVICE_FLAGS_OFFSET);
            const uint32_t classOfDevice = ReadU32(entry + VNDBTAPI_DEVICE_CLASS_OFFSET);
            const bool phone = (classOfDevice & kPhoneClassMask) == kPhoneClassSmartphone;
            // An entry needs a flag bit inside the mask, and it must be a smartphone unless
            // m_bAllowAllDevices is set.
            if ((flags & VNDBTAPI_DEVICE_FLAG_MASK) != 0 && (phone || m_bAllowAllDevices)) {
                phones.push_back(AddressValueOfBytes(entry + VNDBTAPI_DEVICE_ADDRESS_OFFSET));
            }
        }
    }
    QStringList addresses;
    for (size_t i = 0; i < phones.size(); ++i) {
        addresses << AddressValueText(phones[i]);
        // Only the final query is marked last, so its END notice is the one that posts the search
        // end.
        DiscoverName(phones[i], false, i + 1 == phones.size());
    }
    // The list is posted even when it is empty.
    PostSearch(CTRLWND_NOTIFY_SEARCH_LIST, 0, plat::MakePayload(addresses));
    if (phones.empty()) {
        // With no phones, no name query runs, so the end is posted here.
        PostSearch(CTRLWND_NOTIFY_SEARCH_END, 0);
    }
}

bool CFileSharingUtilityBtWnd::DiscoverSmartPhone(uint64_t address, bool flag)
{
    // A single query is never marked last, so it never ends the wizard's search.
    return DiscoverName(address, flag, false);
}

bool CFileSharingUtilityBtWnd::DiscoverName(uint64_t address, bool update, bool last)
{
    auto block = std::make_unique<VndBtNameBlock>();
    // Zeroes every field, including the name buffer that the FOUND case reads.
    std::memset(block.get(), 0, sizeof *block);
    for (int i = 0; i < 6; ++i) {
        // The address is stored least significant byte first: 0xAABBCCDDEEFF gives the bytes FF,
        // EE, DD, CC, BB, AA.
        block->address[i] = static_cast<uint8_t>(address >> (8 * i));
    }
    block->update = update ? 1 : 0;
    block->last = last ? 1 : 0;
    VndBtNameBlock* raw = block.get();
    // The list owns the block until its END notice; the API gets only the raw pointer.
    m_nameBlocks.push_back(std::move(block));
    const VndBtResult r = m_api.Call<BtDiscoverRemoteNameFn>("BtDiscoverRemoteName", VndBtWindow(GetSafeHwnd()),
                                                             uint32_t(WM_APP_DISCOVERNAME), raw);
    LTRACE("CFileSharingUtilityBtWnd::DiscoverSmartPhone _BtDiscoverRemoteName<%d/%d>\n", r.ret, r.status);
    if (!r.Ok()) {
        // No name was found: the query ends without one (an empty name would
        // overwrite the names kept for the phone).
        PostFailedRequest(WM_APP_DISCOVERNAME, VNDBTAPI_NM_DISCOVERNAME_START, VNDBTAPI_NM_DISCOVERNAME_ERROR,
                          VNDBTAPI_NM_DISCOVERNAME_END, raw);
        return false;
    }
    return true;
}

void CFileSharingUtilityBtWnd::OnAppDiscoverName(plat::WPARAM code, plat::LPARAM lParam)
{
    auto* raw = reinterpret_cast<VndBtNameBlock*>(lParam);
    auto it = std::find_if(m_nameBlocks.begin(), m_nameBlocks.end(),
                           [raw](const std::unique_ptr<VndBtNameBlock>& block) { return block.get() == raw; });
    // Null pointers and pointers not in the list are ignored.
    if (raw == nullptr || it == m_nameBlocks.end()) {
        return;
    }
    const VndBtNameBlock& block = **it;
    switch (code) {
    case VNDBTAPI_NM_DISCOVERNAME_START:
        LTRACE("CFileSharingUtilityBtWnd::OnAppDiscoverName VNDBTAPI_NM_DISCOVERNAME_START\n");
        break;
    case VNDBTAPI_NM_DISCOVERNAME_ERROR:
        LTRACE("CFileSharingUtilityBtWnd::OnAppDiscoverName VNDBTAPI_NM_DISCOVERNAME_ERROR\n");
        break;
    case VNDBTAPI_NM_DISCOVERNAME_FOUND: {
        LTRACE("CFileSharingUtilityBtWnd::OnAppDiscoverName VNDBTAPI_NM_DISCOVERNAME_FOUND\n");
        // The name field need not hold a terminator: read it within the field.
        const QString name =
            QString::fromUtf8(block.name, static_cast<qsizetype>(::strnlen(block.name, sizeof block.name)))
                .left(kRemoteNameChars);
        // update is set only through DiscoverSmartPhone with flag true; such a name goes to
        // m_phoneNameSink instead of to the wizard.
        if (block.update != 0) {
            if (m_phoneNameSink) {
                m_phoneNameSink(name);
            }
        } else {
            const QStringList pair{name, AddressValueText(AddressValueOfBytes(block.address))};
            PostSearch(CTRLWND_NOTIFY_SEARCH_DEVICE, 0, plat::MakePayload(pair));
        }
        break;
    }
    case VNDBTAPI_NM_DISCOVERNAME_END:
        LTRACE("CFileSharingUtilityBtWnd::OnAppDiscoverName VNDBTAPI_NM_DISCOVERNAME_END\n");
        // last is read before erase, which frees the block that this reference points to.
        if (block.last != 0) {
            PostSearch(CTRLWND_NOTIFY_SEARCH_END, 0);
        }
        // Blocks are dropped only at END, so START, ERROR and FOUND notices for the same query
        // still find their block.
        m_nameBlocks.erase(it);
        break;
    default:
        LTRACE("CFileSharingUtilityBtWnd::OnAppDiscoverName 不明なステータス\n");
        break;
    }
}
