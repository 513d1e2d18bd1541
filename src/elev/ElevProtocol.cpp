/*
 * Implements both ends of the line protocol. The client side encodes requests and decodes replies.
 * On the helper side, ServeRequests reads bounded lines and hands each to AnswerRequest, which
 * looks the method up in a fixed table, checks the argument count, decodes the arguments and calls
 * the server. The encoded reply is then written back. Anything malformed gets the same refusal,
 * and the loop goes on.
 */
#include "elev/ElevProtocol.h"

#include <QIODevice>
#include <QUrl>

#include <functional>
#include <map>

namespace elev {

namespace {

using Arguments = QStringList;
using Call = std::function<HRESULT(ILumatra_ElevCom&, const Arguments&, uint32_t*)>;

// One table entry: the exact number of tab-separated arguments a request must carry, and the
// adapter that unpacks them into the server call.
struct Method {
    int argumentCount;
    Call call;
};

long ToLong(const QString& text, bool* ok)
{
    return text.toLong(ok);
}

// Built once on first use; the keys are method names as they appear before the first tab.
const std::map<QByteArray, Method>& Methods()
{
    static const std::map<QByteArray, Method> methods{
        {"Init", {1, [](ILumatra_ElevCom& s, const Arguments& a, uint32_t*) {
                      // A numeric argument that does not parse is refused before the server sees
                      // it.
                      bool ok = false;
                      const long reserved = ToLong(a[0], &ok);
                      return ok ? s.Init(reserved) : E_INVALIDARG;
                  }}},
        {"ShareCreate", {3, [](ILumatra_ElevCom& s, const Arguments& a, uint32_t* r) {
                             return s.ShareCreate(a[0], a[1], a[2], r);
                         }}},
        {"ShareDelete", {1, [](ILumatra_ElevCom& s, const Arguments& a, uint32_t* r) { return s.ShareDelete(a[0], r); }}},
        {"ShareAddUser", {2, [](ILumatra_ElevCom& s, const Arguments& a, uint32_t* r) {
                              return s.ShareAddUser(a[0], a[1], r);
                          }}},
        {"ShareRemoveUser", {2, [](ILumatra_ElevCom& s, const Arguments& a, uint32_t* r) {
                                 return s.ShareRemoveUser(a[0], a[1], r);
                             }}},
        {"ShareCheck", {2, [](ILumatra_ElevCom& s, const Arguments& a, uint32_t* r) {
                            return s.ShareCheck(a[0], a[1], r);
                        }}},
        {"RDPEnable", {1, [](ILumatra_ElevCom& s, const Arguments& a, uint32_t* r) {
                           bool ok = false;
                           const long enable = ToLong(a[0], &ok);
                           return ok ? s.RDPEnable(enable, r) : E_INVALIDARG;
                       }}},
        {"RDPAddUser", {1, [](ILumatra_ElevCom& s, const Arguments& a, uint32_t* r) { return s.RDPAddUser(a[0], r); }}},
        {"RDPRemoveUser", {1, [](ILumatra_ElevCom& s, const Arguments& a, uint32_t* r) {
                               return s.RDPRemoveUser(a[0], r);
                           }}},
    };
    return methods;
}

CElevReply Refusal()
{
    // The refusal carries a status as well as E_INVALIDARG, so the client's lpResult receives the
    // invalid-parameter status.
    return {E_INVALIDARG, true, plat::SHARE_STATUS_INVALID_PARAMETER};
}

} // namespace

QByteArray EncodeRequest(const QString& method, const QStringList& arguments)
{
    QByteArray line = method.toUtf8();
    for (const QString& argument : arguments) {
        line += '\t' + QUrl::toPercentEncoding(argument);
    }
    return line + '\n';
}

QByteArray EncodeReply(const CElevReply& reply)
{
    // The HRESULT is zero-padded to eight hex digits: hr 0 with status 5 gives "00000000 5\n", and
    // with no status "00000000 -\n".
    return QByteArray::number(static_cast<uint32_t>(reply.hr), 16).rightJustified(8, '0') + ' ' +
           (reply.hasResult ? QByteArray::number(reply.result) : QByteArray("-")) + '\n';
}

bool DecodeReply(const QByteArray& line, CElevReply* reply)
{
    // trimmed drops the line end; only exactly two space-separated fields are accepted, and the
    // first must be eight characters long.
    const QList<QByteArray> fields = line.trimmed().split(' ');
    bool ok = false;
    if (fields.size() != 2 || fields[0].size() != 8) {
        return false;
    }
    reply->hr = static_cast<HRESULT>(fields[0].toUInt(&ok, 16));
    if (!ok) {
        return false;
    }
    reply->hasResult = fields[1] != "-";
    // ok still holds true from the hr parse, so a "-" status succeeds with result 0.
    reply->result = reply->hasResult ? fields[1].toUInt(&ok) : 0;
    return ok;
}

CElevReply AnswerRequest(ILumatra_ElevCom& server, const QByteArray& line)
{
    // split always yields at least one field, so fields[0] exists even for an empty line, which
    // then finds no method.
    const QList<QByteArray> fields = line.split('\t');
    const auto found = Methods().find(fields[0]);
    // The count must match exactly: "ShareDelete\ta\tb" carries two arguments against one and is
    // refused.
    if (found == Methods().end() || fields.size() - 1 != found->second.argumentCount) {
        return Refusal();
    }
    QStringList arguments;
    for (qsizetype i = 1; i < fields.size(); ++i) {
        arguments << QUrl::fromPercentEncoding(fields[i]);
    }
    // The method leaves the status alone when it has none to give.
    constexpr uint32_t kUntouched = 0xFFFFFFFFu;
    uint32_t result = kUntouched;
    CElevReply reply;
    reply.hr = found->second.call(server, arguments, &result);
    // The method's own E_INVALIDARG is also turned into the standard refusal, which drops any
    // status it set.
    if (reply.hr == E_INVALIDARG) {
        return Refusal(); // an argument that is not of its kind
    }
    reply.hasResult = result != kUntouched;
    reply.result = reply.hasResult ? result : 0;
    return reply;
}

void ServeRequests(ILumatra_ElevCom& server, QIODevice& in, QIODevice& out)
{
    out.write(kHelperGreeting);
    bool discarding = false; // inside the rest of a line that was too long
    while (true) {
        // With this size readLine returns at most kMaxRequestLine bytes, so a chunk of that length
        // without "\n" means the line is too long.
        const QByteArray chunk = in.readLine(kMaxRequestLine + 1);
        if (chunk.isEmpty()) {
            return; // end of input: the main program let go
        }
        const bool complete = chunk.endsWith('\n');
        if (discarding) {
            discarding = !complete;
            continue;
        }
        // A shorter incomplete chunk is the last line of input without a line end, and it is still
        // answered. An overlong line gets one refusal, and its remaining chunks are skipped up to
        // the next line end.
        if (!complete && chunk.size() > kMaxRequestLine - 1) {
            discarding = true;
            out.write(EncodeReply(Refusal()));
            continue;
        }
        const CElevReply reply = AnswerRequest(server, complete ? chunk.chopped(1) : chunk);
        out.write(EncodeReply(reply));
    }
}

} // namespace elev
