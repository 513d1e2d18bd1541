#pragma once

#include "platform/Message.h"

// Message numbers shared between the subsystems of the main program.

// Requests and notifications of the control window.
constexpr plat::UINT WM_APP_CTRLWND_COMMAND = 0xA101;
constexpr plat::UINT WM_APP_CTRLWND_SETRESULTWND = 0xA201;
constexpr plat::UINT WM_APP_CTRLWND_RESULT = 0xA202; // sent back to the registered window
constexpr plat::UINT WM_APP_CTRLWND_WIZARD = 0xA203;
constexpr plat::UINT WM_APP_CTRLWND_FILESYNC = 0xA204;
constexpr plat::UINT WM_APP_CTRLWND_BLUETOOTH = 0xA205;
constexpr plat::UINT WM_APP_CTRLWND_PAGE_NAVIGATE = 0xA206;
constexpr plat::UINT WM_APP_CTRLWND_START = 0xA207;
constexpr plat::UINT WM_APP_CTRLWND_FINISHED = 0xA208;
constexpr plat::UINT WM_APP_CTRLWND_PROGRESS = 0xA209;
constexpr plat::UINT WM_APP_CTRLWND_EVENT = 0xA20A;
constexpr plat::UINT WM_APP_CTRLWND_USERINPUT = 0xA20B;
constexpr plat::UINT WM_APP_CTRLWND_VNC = 0xA20C;
constexpr plat::UINT WM_APP_CTRLWND_TETHERING = 0xA20D;
constexpr plat::UINT WM_APP_CTRLWND_BATTERY = 0xA20E;
constexpr plat::UINT WM_APP_CTRLWND_POWEROFF = 0xA20F;
constexpr plat::UINT WM_APP_CTRLWND_GETBUSY = 0xA212;
constexpr plat::UINT WM_APP_CTRLWND_SHOWCOPY = 0xA213;

// Requests to the link I/O thread (thread messages).
constexpr plat::UINT WM_APP_THREAD_SETWINDOW = 0xA301;
constexpr plat::UINT WM_APP_THREAD_SETEVENT = 0xA302;
constexpr plat::UINT WM_APP_COMM_CONNECT = 0xA303;
constexpr plat::UINT WM_APP_COMM_DISCONNECT = 0xA304;
constexpr plat::UINT WM_APP_COMM_SEND = 0xA305;
constexpr plat::UINT WM_APP_FOLDER_NOTIFY = 0xA306;

// Notifications of the link I/O thread to its window (the control window).
constexpr plat::UINT WM_APP_COMM_CONNECT_RESULT = 0xA401;
constexpr plat::UINT WM_APP_COMM_DISCONNECTED = 0xA402;
constexpr plat::UINT WM_APP_COMM_SEND_RESULT = 0xA403;
constexpr plat::UINT WM_APP_COMM_RECEIVE = 0xA501;
constexpr plat::UINT WM_APP_FOLDER_CHANGED = 0xA502;

// The session engine's own window.
constexpr plat::UINT WM_APP_ENGINE_START_RECEIVE_TIMER = 0xAF01;
constexpr plat::UINT WM_APP_ENGINE_STOP_RECEIVE_TIMER = 0xAF02;
constexpr plat::UINT WM_APP_ENGINE_START_SERVER = 0xAF03;
constexpr plat::UINT WM_APP_ENGINE_STOP_SERVER = 0xAF04;
constexpr plat::UINT WM_APP_ENGINE_CONNECT = 0xAF05;
constexpr plat::UINT WM_APP_ENGINE_DISCONNECT = 0xAF06;

// wParam of WM_APP_CTRLWND_RESULT for the device search.
constexpr plat::WPARAM CTRLWND_NOTIFY_SEARCH_START = 0x1001;
constexpr plat::WPARAM CTRLWND_NOTIFY_SEARCH_LIST = 0x1002;
constexpr plat::WPARAM CTRLWND_NOTIFY_SEARCH_DEVICE = 0x1003;
constexpr plat::WPARAM CTRLWND_NOTIFY_SEARCH_END = 0x1004;
