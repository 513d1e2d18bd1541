// Constants and helpers shared by the control window's files (the hub, its
// commands and views, its engine routing). Internal to the control window.
#pragma once

#include "platform/Message.h"

#include <cstdint>

namespace ctrlwnd_detail {

// Link I/O thread requests that the control window posts.
constexpr plat::LPARAM FOLDER_REGISTER = 1;
constexpr plat::LPARAM FOLDER_UNREGISTER = 2;
constexpr plat::UINT WM_APP_MAIN_VIEWER_CLOSED = 0x806A;

// How long an engine dropped with the Bluetooth stack may take for its reset.
constexpr int64_t kRetireLimitMs = 10000;
constexpr int64_t kSuspendWorkLimitMs = 4000;
constexpr int64_t kTemperatureLookMs = 5000;
constexpr int kMaxProfiles = 10;

inline unsigned PointerText(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}

} // namespace ctrlwnd_detail
