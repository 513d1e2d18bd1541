#pragma once

#include <QString>

namespace res {

// The main program's user texts by number, in the current language.
// An unknown number gives an empty text.
QString LoadString(int id);

// The text with "%1", "%2", ... replaced by the arguments, in order.
QString FormatString(int id, const QStringList& args);

} // namespace res
