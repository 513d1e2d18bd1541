#pragma once

// The conversation between the main program and the helper `lumatra-elev`
// over the helper's standard input and output: the helper greets, then
// answers one request line with one reply line until its input ends.
//
// Request: the method name and its arguments, separated by tabs, each
// argument percent-encoded (so no tab or line end appears inside), then "\n".
// Reply: the HRESULT as eight hexadecimal digits, a space, the status in
// decimal ("-" when the method left it untouched), then "\n".
//
// A line that is too long, not of this form, or names no method is answered
// with E_INVALIDARG and status 87, and the next line is served.

#include "elev/Lumatra_ElevCom.h"

#include <QByteArray>
#include <QStringList>

class QIODevice;

namespace elev {

constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// Written by the helper once it runs, before it reads anything.
inline constexpr char kHelperGreeting[] = "LUMATRA-ELEV 1\n";
// Longest request line accepted, line end included.
constexpr qsizetype kMaxRequestLine = 16384;

struct CElevReply {
    HRESULT hr = E_FAIL;
    bool hasResult = false;
    uint32_t result = 0;
};

QByteArray EncodeRequest(const QString& method, const QStringList& arguments);
QByteArray EncodeReply(const CElevReply& reply);
// False when the line is not a reply.
bool DecodeReply(const QByteArray& line, CElevReply* reply);

// Answers one request line (without its line end) with the server.
CElevReply AnswerRequest(ILumatra_ElevCom& server, const QByteArray& line);

// Writes the greeting, then serves request lines from in until it ends.
void ServeRequests(ILumatra_ElevCom& server, QIODevice& in, QIODevice& out);

} // namespace elev
