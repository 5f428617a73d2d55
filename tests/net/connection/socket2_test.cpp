// What the protocol engines use of a connection, and a script cannot reach.
#include "files/io/memory_output.h"
#include "files/io/memory_source.h"
#include "net/connection/cls_socket.h"
#include "net/connection/logged_socket2.h"
#include "platform/clock.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

// Time limit for calls that wait on the other side, long enough that it matters only when
// something hangs.
constexpr int patience = 60'000;

// Gives each test a fresh connection over localhost: near is the connecting end, far the accepted
// one.
class Connection : public testing::Test {
protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, which get_ListenPort then reports.
    ASSERT_TRUE(listener->BindAndListen(0, 5, nullptr));
    // One thread can connect first and accept afterwards, because the system completes the
    // connection in the listen backlog.
    ASSERT_TRUE(logged.connectLoggedSocket({"localhost", listener->get_ListenPort()}, false, *listener,
                                           patience, sp, log));
    near = logged.getSocket2();
    far = listener->AcceptNextConnection(patience, nullptr);
  }

  TestLog log;
  SocketParams sp;
  const Ref<ClsSocket> listener = makeRef<ClsSocket>();
  LoggedSocket2 logged;
  // The same connection that logged uses, not a second one.
  Ref<Socket2> near;
  Ref<ClsSocket> far;
};

// Mixes the ways of reading on one stream. Whatever one call takes from the socket beyond its own
// result must be left for the next, or letters of "ab;cdefgh" would be lost or swapped.
TEST_F(Connection, EveryKindOfReadKeepsTheOrder) {
  ASSERT_TRUE(far->SendString("ab;cdefgh", nullptr));
  far->Close(1, nullptr);

  EXPECT_EQ(asText(near->nextChunk(1, sp, log).value()), "a");
  EXPECT_EQ(near->receiveUntilMatchSb(";", 100, patience, sp, log), "b;");
  EXPECT_EQ(asText(near->nextChunk(2, sp, log).value()), "cd");
  EXPECT_TRUE(near->pollDataAvailable(sp, log));

  DataBuffer rest;
  // Puts "e" into rest; the output then appends "fgh" to the same buffer until the close by far
  // ends the read.
  EXPECT_TRUE(near->receiveN(1, rest, patience, sp, log));
  OutputDataBuffer output{rest};
  EXPECT_TRUE(near->receiveUntilClosedToOutput(output, 0, patience, sp, log));
  EXPECT_EQ(rest.text(), "efgh");
  EXPECT_TRUE(near->endOfStream());
}

TEST_F(Connection, AnEarlyAnswerReachesTheSender) {
  struct Receiver : SocketDataReceiver {
    bool onSocketData(ByteView bytes, SocketParams&, LogBase&) override {
      // Returning false stops the send, which is why sendOnSocketFromSource is expected to fail
      // below.
      text = asText(bytes);
      return false;
    }
    std::string text;
  } receiver;

  ASSERT_TRUE(far->SendString("enough", nullptr));
  // Without this wait the short body could be sent before the answer arrived, and the receiver
  // would not be called.
  ASSERT_TRUE(near->waitReadableSocket(patience, sp, log));

  sp.socketDataReceiver = &receiver;
  _qvMemoryDataSource source{asBytes("body")};
  EXPECT_FALSE(near->sendOnSocketFromSource(source, {}, patience, sp, log));
  EXPECT_EQ(receiver.text, "enough");
}

TEST_F(Connection, TheLogMarksEachChangeOfDirection) {
  const TempFolder folder;
  logged.keepSessionLog = true;
  logged.sessionLogPath = folder / "log";

  EXPECT_TRUE(logged.sendBytes(asBytes("a"), patience, sp, log));
  // Sends 2 bytes from offset 1 of "0123", that is "12". They reach the peer, but the session log
  // expected below holds only "ab".
  EXPECT_TRUE(logged.sendFile(folder.write("file", "0123"), 1, 2, sp, log));
  EXPECT_TRUE(logged.writeString("b", sp, log));
  EXPECT_EQ(far->ReceiveBytesN(4, nullptr).value().text(), "a12b");

  far->SendString("xyz", nullptr);
  far->Close(1, nullptr);
  DataBuffer received;
  EXPECT_TRUE(logged.receiveToDb(1, received, patience, sp, log));
  // The peer sent three bytes and closed, so five more cannot come. The failed read also drops the
  // socket and adds the "Not Connected" mark.
  EXPECT_FALSE(logged.receiveToDb(5, received, patience, sp, log));
  EXPECT_FALSE(logged.getSocket2());

  EXPECT_EQ(logged.sessionLog.text(),
            "\r\n---- Sending ----\r\nab\r\n---- Received ----\r\nxyz\r\n---- Not Connected ----\r\n");
  EXPECT_EQ(folder.read("log"), logged.sessionLog.text());
}

TEST_F(Connection, OperationsRunOnTheirOwnThread) {
  // Polls without a limit of its own, so it relies on the operation coming to an end.
  const auto await = [](const ClsSocket& socket, bool (ClsSocket::*finished)() const) {
    while (!(socket.*finished)()) platform::sleepMs(1);
  };
  const auto client = makeRef<ClsSocket>();

  ASSERT_TRUE(listener->AsyncAcceptStart(patience));
  // The background accept still holds the listener, so this call is turned away with reason 1 and
  // does not compete for the connection. ReceiveBytes below is refused in the same way.
  EXPECT_FALSE(listener->AcceptNextConnection(1, nullptr));
  EXPECT_EQ(listener->get_AcceptFailReason(), 1);

  ASSERT_TRUE(client->AsyncConnectStart("localhost", listener->get_ListenPort(), false, patience));
  await(*client, &ClsSocket::get_AsyncConnectFinished);
  await(*listener, &ClsSocket::get_AsyncAcceptFinished);
  const Ref<ClsSocket> server = listener->AsyncAcceptSocket();

  // Started before the server sends, so the receive is surely still pending when ReceiveBytes is
  // tried.
  ASSERT_TRUE(client->AsyncReceiveToCRLF());
  EXPECT_FALSE(client->ReceiveBytes(nullptr));
  EXPECT_EQ(client->get_ReceiveFailReason(), 1);
  ASSERT_TRUE(server->AsyncSendString("line\r\n"));
  await(*client, &ClsSocket::get_AsyncReceiveFinished);
  await(*server, &ClsSocket::get_AsyncSendFinished);
  EXPECT_EQ(client->get_AsyncReceivedString(), "line\r\n");

  ASSERT_TRUE(client->AsyncReceiveBytes());
  // Nothing more is sent, so the abort is what ends this receive. It then counts as finished but
  // not as successful.
  client->AsyncReceiveAbort();
  await(*client, &ClsSocket::get_AsyncReceiveFinished);
  EXPECT_FALSE(client->get_AsyncReceiveSuccess());
  EXPECT_NE(client->get_AsyncReceiveLog().view().find("aborted by application"), std::string_view::npos);
}

}  // namespace
}  // namespace quorvan::test
