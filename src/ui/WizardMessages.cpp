/*
 * Maps a control-window result code to a string-table id, with one lookup table for each wizard
 * page. Lookup scans a table in order and returns the first matching id, or the page's fallback
 * when no row matches. Only ConnectPageMessage can ask for the protocol dialog instead of a text.
 * RetryPageMessage tries its own two rows and otherwise gives the same answer as
 * WaitingPageMessage.
 */
#include "ui/WizardMessages.h"

namespace wizard {

namespace {
struct Row {
    ResultCode result;
    int stringId;
};

// Taking the array by reference keeps its size in N; a code listed twice would take the first
// row's id.
template <size_t N>
int Lookup(const Row (&rows)[N], ResultCode result, int otherwise)
{
    for (const Row& row : rows) {
        if (row.result == result) {
            return row.stringId;
        }
    }
    return otherwise;
}
} // namespace

ResultMessage ConnectPageMessage(ResultCode result)
{
    // Both version errors give id 0 with the dialog flag, so a page shows the protocol dialog and
    // no text.
    if (result == CTRLWND_RESULT_ERROR_VERSION || result == CTRLWND_RESULT_ERROR_VERSION2) {
        return {0, true};
    }
    static const Row rows[] = {
        {CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF, 5016}, {CTRLWND_RESULT_ERROR_BLUETOOTH_SUSPEND, 5016},
        {CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT, 5071},   {CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT, 5071},
        {CTRLWND_RESULT_ERROR_BUSY, 5047},                {CTRLWND_RESULT_ERROR_CERTIFY, 5049},
        {CTRLWND_RESULT_ERROR_NO_RESPONSE, 5044},         {CTRLWND_RESULT_ERROR_ECO_MODE, 2012},
    };
    // Any code not in the table, 0 included, falls back to id 5031.
    return {Lookup(rows, result, 5031), false};
}

ResultMessage WaitingPageMessage(ResultCode result)
{
    static const Row rows[] = {
        {CTRLWND_RESULT_ERROR_NO_RESPONSE, 5044},
        {CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF, 5016},
        {CTRLWND_RESULT_ERROR_BLUETOOTH_SUSPEND, 5016},
        {CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT, 5071},
    };
    return {Lookup(rows, result, 5031), false};
}

ResultMessage RetryPageMessage(ResultCode result)
{
    static const Row rows[] = {
        {CTRLWND_RESULT_ERROR_BUSY, 5047},
        {CTRLWND_RESULT_ERROR_ECO_MODE, 2012},
    };
    // 0 works as the no-match value because neither row maps to 0: busy gives 5047, no response
    // falls through to the waiting table and gives 5044, and an unlisted code gives 5031.
    const int extra = Lookup(rows, result, 0);
    return extra != 0 ? ResultMessage{extra, false} : WaitingPageMessage(result);
}

ResultMessage ConfirmPageMessage(ResultCode result)
{
    static const Row rows[] = {
        {CTRLWND_RESULT_ERROR_NO_RESPONSE, 5044},       {CTRLWND_RESULT_ERROR_PASSWORD, 5027},
        {CTRLWND_RESULT_ERROR_SP_NG, 5054},             {CTRLWND_RESULT_ERROR_SP_WLAN, 5054},
        {CTRLWND_RESULT_ERROR_CANCELED, 0},             {CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF, 5016},
        {CTRLWND_RESULT_ERROR_BLUETOOTH_SUSPEND, 5016}, {CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT, 5071},
        {CTRLWND_RESULT_ERROR_BLUETOOTH_SEND, 5071},    {CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT, 5071},
        {CTRLWND_RESULT_ERROR_NETWORK, 5021},           {CTRLWND_RESULT_ERROR_NETWORK2, 5021},
        {CTRLWND_RESULT_ERROR_WLAN_OFF, 5019},          {CTRLWND_RESULT_ERROR_WLAN_11A, 5020},
        {CTRLWND_RESULT_ERROR_WLAN_SETTING, 5055},      {CTRLWND_RESULT_ERROR_WLAN_NO_DEVICE, 5065},
        {CTRLWND_RESULT_ERROR_WLAN_JOIN, 5068},         {CTRLWND_RESULT_ERROR_WLAN_RESTORE, 5079},
        {CTRLWND_RESULT_ERROR_SHARE_FAILED, 5024},      {CTRLWND_RESULT_ERROR_SHARE_ALREADY_USED, 5025},
    };
    return {Lookup(rows, result, 5031), false};
}

} // namespace wizard
