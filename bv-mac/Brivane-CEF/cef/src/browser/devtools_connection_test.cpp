/*
 * Drives a connection over real pipes, with the test itself playing the browser. The fixture is
 * also the delegate and records events and close reasons as strings. PeerWrite and PeerRead act as
 * the other end, and since everything shares one thread, incoming bytes are handled only while the
 * loop is run. The tests cover matching of replies, malformed input, readers that throw and the
 * end of the pipe.
 */
#include "src/browser/devtools_connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/common/bounded_json.h"

namespace {

// This side's connection against a hand-driven peer on two pipes.
class DevToolsConnectionTest : public ::testing::Test, public bv_cef::DevToolsConnection::Delegate {
 protected:
  void SetUp() override {
    int to_us[2], to_peer[2];
    ASSERT_EQ(0, pipe2(to_us, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(to_peer, O_CLOEXEC));
    peer_in_ = to_peer[0];
    peer_out_ = to_us[1];
    fcntl(peer_out_, F_SETFL, O_NONBLOCK);  // the same thread reads the other end
    // The connection owns the two ends given to it, so the fixture closes only peer_in_ and
    // peer_out_.
    connection_.reset(new bv_cef::DevToolsConnection(&loop_, to_us[0], to_peer[1], this));
  }
  void TearDown() override {
    connection_.reset();
    close(peer_in_);
    if (peer_out_ >= 0) close(peer_out_);
  }

  void OnDevToolsEvent(const std::string& method, const Json::Value& params, const std::string& session) override {
    // asBool throws Json::Exception on an array, which is how a test makes an event reader fail.
    if (method == "T.strict") params["status"].asBool();  // as careless as a handler may be
    events_.push_back(method + "|" + session + "|" + bv_cef::WriteJson(params));
  }
  void OnDevToolsClosed(const std::string& reason) override { closed_.push_back(reason); }

  void PeerWrite(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(peer_out_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        // The pipe is full: let the connection read, unless it stopped.
        if (!closed_.empty()) return;
        loop_.RunOnce(false);
        continue;
      }
      done += static_cast<size_t>(n);
    }
  }
  // The next NUL-terminated message this side sent.
  Json::Value PeerRead() {
    // Read one byte at a time so that nothing of the following message is taken. This end blocks,
    // so call it only after a Send.
    std::string text;
    char c;
    while (read(peer_in_, &c, 1) == 1 && c != '\0') text += c;
    Json::Value v;
    bv_cef::ParseBoundedJson(text.data(), text.size(), v, nullptr);
    return v;
  }

  // Declared before connection_ so that it is destroyed later; the connection keeps a pointer to
  // it.
  bv_cef::MessageLoop loop_;
  std::unique_ptr<bv_cef::DevToolsConnection> connection_;
  int peer_in_ = -1;
  int peer_out_ = -1;
  std::vector<std::string> events_;
  std::vector<std::string> closed_;
};

TEST_F(DevToolsConnectionTest, MatchesRepliesAndDeliversEvents) {
  std::vector<std::string> replies;
  Json::Value params(Json::objectValue);
  params["x"] = 1;
  int64_t a = connection_->Send("A.one", params, "", [&](const Json::Value& r, const std::string& e) {
    replies.push_back("one:" + e + bv_cef::WriteJson(r));
  });
  // Null params go out as an empty object, and the session id appears in the message only when it
  // is not empty.
  int64_t b = connection_->Send("B.two", Json::Value(), "S1", [&](const Json::Value&, const std::string& e) {
    replies.push_back("two:" + e);
  });
  Json::Value first = PeerRead();
  Json::Value second = PeerRead();
  EXPECT_EQ("A.one", first["method"].asString());
  EXPECT_EQ(1, first["params"]["x"].asInt());
  EXPECT_FALSE(first.isMember("sessionId"));
  EXPECT_EQ("S1", second["sessionId"].asString());

  // Replies out of order, an event between them, split across writes.
  std::string text = "{\"id\":" + std::to_string(b) + ",\"error\":{\"code\":-1,\"message\":\"no\"}}";
  text += '\0';
  text += "{\"method\":\"E.v\",\"params\":{\"k\":true},\"sessionId\":\"S1\"}";
  text += '\0';
  text += "{\"id\":" + std::to_string(a) + ",\"result\":{\"ok\":1}}";
  text += '\0';
  // The first 7 bytes are {"id":2, an unfinished message that has to wait in the connection's
  // buffer for the rest.
  PeerWrite(text.substr(0, 7));
  // The condition is never true, so the loop simply runs until the time is up and reads the
  // fragment by itself.
  loop_.RunUntil([&] { return false; }, 50);
  PeerWrite(text.substr(7));
  ASSERT_TRUE(loop_.RunUntil([&] { return replies.size() == 2; }, 5000));
  // The second command was answered first, so matching must go by id and not by the order of
  // sending.
  EXPECT_EQ("two:no", replies[0]);
  EXPECT_EQ("one:{\"ok\":1}", replies[1]);
  ASSERT_EQ(1u, events_.size());
  EXPECT_EQ("E.v|S1|{\"k\":true}", events_[0]);
  EXPECT_TRUE(closed_.empty());
}

TEST_F(DevToolsConnectionTest, BrokenPeerClosesTheConnectionAndFailsPendingReplies) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each entry breaks a different rule. 1e19 and 18446744073709551615 are both above the int64
  // maximum of about 9.22e18, the latter still fitting an unsigned 64-bit number. The last entry
  // has no NUL, so only the limit on unfinished input can stop it.
  const Case cases[] = {
      {"not json", std::string("{oops") + '\0'},
      {"array root", std::string("[1,2]") + '\0'},
      {"too deep", "{\"a\":" + std::string(500, '[') + std::string(500, ']') + "}" + '\0'},
      {"bad id", std::string("{\"id\":\"x\"}") + '\0'},
      {"id out of range", std::string("{\"id\":1e19}") + '\0'},
      {"id beyond int64", std::string("{\"id\":18446744073709551615}") + '\0'},
      {"no terminator, too long", std::string(bv_cef::kMaxMessageBytes + 10, 'a')},
  };
  for (const Case& c : cases) {
    // The framework calls SetUp and TearDown once per test, so each round replaces the connection
    // by hand; the last one is left to the framework.
    TearDown();
    events_.clear();
    closed_.clear();
    SetUp();
    std::string error;
    connection_->Send("X.y", Json::Value(), "", [&](const Json::Value&, const std::string& e) { error = e; });
    PeerRead();
    // For the oversized case this returns early once the connection has closed, as nobody reads
    // the pipe any more.
    PeerWrite(c.bytes);
    ASSERT_TRUE(loop_.RunUntil([&] { return !closed_.empty(); }, 10000)) << c.name;
    // Already set at this point, because pending replies fail before the delegate is told.
    EXPECT_EQ("connection closed", error) << c.name;
    EXPECT_EQ(1u, closed_.size()) << c.name;
    // The reason never carries the peer's bytes.
    EXPECT_EQ(std::string::npos, closed_[0].find("oops")) << c.name;
    EXPECT_EQ(0, connection_->Send("X.z", Json::Value(), "", nullptr)) << c.name;
  }
}

TEST_F(DevToolsConnectionTest, MessageItsReaderCannotTakeClosesTheConnection) {
  // A reply whose reader finds the wrong type, and the same for an event.
  for (bool in_reply : {true, false}) {
    TearDown();
    events_.clear();
    closed_.clear();
    SetUp();
    std::string other;
    // In the event round this reader is called by Close with a null value; a missing member of
    // null reads as false, so it does not throw there.
    int64_t id = connection_->Send("X.y", Json::Value(), "", [](const Json::Value& r, const std::string&) {
      r["ok"].asBool();
    });
    connection_->Send("X.z", Json::Value(), "", [&](const Json::Value&, const std::string& e) { other = e; });
    PeerRead();
    PeerRead();
    // "x" cannot be converted to bool, so the reply's reader throws; the other message does the
    // same through T.strict.
    std::string bytes = in_reply ? "{\"id\":" + std::to_string(id) + ",\"result\":{\"ok\":\"x\"}}"
                                 : std::string("{\"method\":\"T.strict\",\"params\":{\"status\":[1]}}");
    PeerWrite(bytes + '\0');
    ASSERT_TRUE(loop_.RunUntil([&] { return !closed_.empty(); }, 5000)) << in_reply;
    EXPECT_EQ(std::vector<std::string>({"broken message from the browser: bad message"}), closed_) << in_reply;
    // The command that had nothing to do with the bad message must still be told.
    EXPECT_EQ("connection closed", other) << in_reply;
  }
}

TEST_F(DevToolsConnectionTest, PeerEndIsReportedOnce) {
  close(peer_out_);
  // Keeps TearDown from closing the same descriptor again.
  peer_out_ = -1;
  ASSERT_TRUE(loop_.RunUntil([&] { return !closed_.empty(); }, 5000));
  EXPECT_EQ("browser closed the pipe", closed_[0]);
  // Gives the loop time in which a second report would show up.
  loop_.RunUntil([&] { return false; }, 50);
  EXPECT_EQ(1u, closed_.size());
}

}  // namespace
