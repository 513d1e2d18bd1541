// The helper's request loop: junk, oversize lines and unknown methods are
// refused one by one and the next request is still served.

#include "ShareFixture.h"

#include "elev/ElevProtocol.h"

#include <QBuffer>

namespace {

using ElevProtocolTest = ShareTest;

// Feeds the whole input to the request loop in memory and decodes everything it wrote back. The
// first output line must be the helper's greeting. Each later non-empty line must decode as one
// reply, so the vector holds one reply per request, in request order.
std::vector<elev::CElevReply> Serve(ILumatra_ElevCom& server, const QByteArray& input)
{
    QBuffer in;
    in.setData(input);
    in.open(QIODevice::ReadOnly);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    elev::ServeRequests(server, in, out);
    // Splitting on '\n' leaves an empty last element after the final line end, and the loop below
    // skips it.
    const QList<QByteArray> lines = out.data().split('\n');
    EXPECT_EQ(lines.value(0) + '\n', QByteArray(elev::kHelperGreeting));
    std::vector<elev::CElevReply> replies;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty()) {
            continue;
        }
        elev::CElevReply reply;
        EXPECT_TRUE(elev::DecodeReply(lines[i], &reply)) << lines[i].constData();
        replies.push_back(reply);
    }
    return replies;
}

// Eight requests go in: five malformed lines, then three well-formed requests. Eight replies
// coming back shows that a refused line neither ends the loop nor shifts the answers to later
// requests.
TEST_F(ElevProtocolTest, JunkIsRefusedLineByLineAndTheNextRequestIsServed)
{
    // The folder name holds a tab and a line end, the two bytes that separate fields and requests.
    // Serving it whole proves that the request encoding carries them through.
    const QString folder = MakeFolder(QStringLiteral("Tab\tand\nline end"));
    CLumatra_ElevCom server(plat::sim::SimNetShare(), {m_uid, QStringLiteral("alice")});
    const QString name = QStringLiteral("LUMATRA_0a1b2c3d-0000-4000-8000-00000000abcd");
    QByteArray input;
    // The line is three times the request limit, yet it must be refused as a single reply.
    // Refusing it in pieces would add replies and shift every later answer.
    input += QByteArray(elev::kMaxRequestLine * 3, 'A') + '\n'; // oversize
    input += "\x01\x02\xff garbage\n";
    input += "Format\tC:\n";                                     // no such method
    input += "ShareDelete\n";                                    // too few arguments
    input += "Init\tnot-a-number\n";
    input += elev::EncodeRequest(QStringLiteral("ShareCreate"), {name, folder, QStringLiteral("LUMATRA")});
    input += elev::EncodeRequest(QStringLiteral("ShareCheck"), {name, folder});
    input += elev::EncodeRequest(QStringLiteral("RDPAddUser"), {QStringLiteral("alice")});

    const std::vector<elev::CElevReply> replies = Serve(server, input);
    // The first five replies are the refusals, and each one carries E_INVALIDARG with the
    // invalid-parameter status. The last three answer the create, the check and the remote desktop
    // call, in that order.
    ASSERT_EQ(replies.size(), 8u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(replies[i].hr, elev::E_INVALIDARG) << i;
        EXPECT_EQ(replies[i].result, plat::SHARE_STATUS_INVALID_PARAMETER) << i;
    }
    EXPECT_EQ(replies[5].hr, elev::S_OK) << "arguments with tabs and line ends arrive whole";
    EXPECT_EQ(replies[6].hr, elev::S_OK);
    EXPECT_EQ(replies[6].result, plat::SHARE_STATUS_ALREADY_EXISTS);
    EXPECT_EQ(replies[7].hr, elev::E_NOTIMPL);
    EXPECT_FALSE(replies[7].hasResult);
    plat::CNetShareInfo share;
    // The share exists with exactly the folder that was sent, tab and line end included.
    ASSERT_EQ(plat::sim::SimNetShare()->GetInfo(name, &share), 0u);
    EXPECT_EQ(share.path, folder);
}

} // namespace
