// A response must read the same however the network cuts it: each
// representative answer is delivered in two pieces, cut at every byte, and
// must give the same status, headers (trailers included), body and
// connection state as when it arrives whole.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "http/IdHTTPTestDoubles.h"

namespace wb::test {
namespace {

struct Outcome {
  int code = 0;
  std::string headers;
  std::string body;
  bool connected = false;

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& AOut, const Outcome& AOutcome) {
  return AOut << AOutcome.code << " connected=" << AOutcome.connected << "\n"
              << AOutcome.headers << "[" << AOutcome.body << "]";
}

struct SplitCase {
  const char* name;
  std::string_view response;
  // The server closes after the response (a body that runs until close).
  bool closes;
};

class HttpSplitTest : public HttpTest {
 protected:
  // One GET on a new connection that carries APieces, in order, each
  // arriving on its own read.
  Outcome Fetch(std::initializer_list<std::string_view> APieces, bool ACloses) {
    http->Disconnect();
    io->NextConnection();
    for (std::string_view piece : APieces) {
      if (!piece.empty()) io->Send(piece);
    }
    if (ACloses) io->CloseAfter(1);
    TMemoryStream out;
    http->Get(u"http://h/", &out);
    return Outcome{http->ResponseCode(), ToUtf8(http->Response().RawHeaders().Text()), Bytes(out),
                   http->Connected()};
  }
};

TEST_F(HttpSplitTest, EveryCutGivesTheSameResult) {
  const SplitCase cases[] = {
      {"by length",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n"
       "X-Folded: one\r\n two\r\n\r\nhello world",
       false},
      {"chunked with trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;name=value\r\nhello\r\n1\r\n \r\nA\r\n0123456789\r\n0\r\n"
       "X-Trailer: one\r\nX-Other: two\r\n\r\n",
       false},
      {"until close", "HTTP/1.0 200 OK\r\nServer: old\r\n\r\nthe rest\r\nof the stream", true},
      {"interim answers first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       false},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome whole = Fetch({c.response}, c.closes);
    ASSERT_EQ(whole.code, 200);
    ASSERT_FALSE(whole.body.empty());
    ASSERT_EQ(whole.connected, !c.closes);
    for (size_t cut = 1; cut < c.response.size(); ++cut) {
      const Outcome split = Fetch({c.response.substr(0, cut), c.response.substr(cut)}, c.closes);
      ASSERT_EQ(split, whole) << "cut after byte " << cut;
    }
  }
}

}  // namespace
}  // namespace wb::test
