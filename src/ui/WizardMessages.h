#pragma once

// Which message each setup-wizard page shows for a result the control window
// reports, by the page's own table. The texts are string-table numbers.

#include "shell/ResultCodes.h"

namespace wizard {

// What a page does with a result.
struct ResultMessage {
    int stringId = 0;              // 0: no message
    bool protocolDialog = false;   // show the protocol-version error dialog instead
};

// The connection page (102).
ResultMessage ConnectPageMessage(ResultCode result);
// The pages that wait for the user (103, 104).
ResultMessage WaitingPageMessage(ResultCode result);
// The retry page (106).
ResultMessage RetryPageMessage(ResultCode result);
// The confirmation page (105); the cancel by the user (0x81000005) shows none.
ResultMessage ConfirmPageMessage(ResultCode result);

} // namespace wizard
