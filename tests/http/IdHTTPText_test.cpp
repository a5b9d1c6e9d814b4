// Text results: which charset name decodes a body, and the fallbacks.
#include <gtest/gtest.h>

#include "http/IdHTTPTestDoubles.h"

namespace wb::test {
namespace {

const std::string kBytes = "\xE7\xA2\xBA";  // 確 in UTF-8

std::string Answer(const std::string& AHeaders, const std::string& ABody) {
  return "HTTP/1.1 200 OK\r\n" + AHeaders + "Content-Length: " + std::to_string(ABody.size()) +
         "\r\n\r\n" + ABody;
}

class HttpTextTest : public HttpTest {
 protected:
  String GetText(const std::string& AResponse) {
    http->Disconnect();
    io->NextConnection().Send(AResponse);
    return http->Get(u"http://h/");
  }
};

TEST_F(HttpTextTest, DeclaredCharsetDecidesTheDecoding) {
  const String latin = u"\u00e7\u00a2\u00ba";
  struct Case {
    std::string headers;
    String text;
  } cases[] = {
      {"Content-Type: text/html; charset=utf-8\r\n", u"\u78ba"},
      {"Content-Type: text/html\r\n", latin},
      {"Content-Type: text/plain; charset=no-such-charset\r\n", latin},
  };
  for (const auto& c : cases) {
    auto client = MakeComponent<TIdHTTP>();
    auto transport = MakeComponent<TScriptedIOHandler>();
    client->SetIOHandler(transport.get());
    transport->NextConnection().Send(Answer(c.headers, kBytes));
    EXPECT_EQ(client->Get(u"http://h/"), c.text) << c.headers;
    client->SetIOHandler(nullptr);
  }
}

TEST_F(HttpTextTest, CharsetsCarryOverFromEarlierResponses) {
  // No Content-Type on a fresh client: the 8-bit fallback.
  EXPECT_EQ(GetText(Answer("", kBytes)), u"\u00e7\u00a2\u00ba");
  // A later response of another type keeps the earlier charset.
  EXPECT_EQ(GetText(Answer("Content-Type: text/plain; charset=utf-8\r\n", kBytes)), u"\u78ba");
  EXPECT_EQ(GetText(Answer("Content-Type: application/octet-stream\r\n", kBytes)), u"\u78ba");
}

TEST_F(HttpTextTest, MetaCharsetServesOnlyResponsesWithoutAContentType) {
  const std::string page =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">"
      "</head></html>";
  // Served as text/html: ISO-8859-1 whatever the page declares.
  GetText(Answer("Content-Type: text/html\r\n", page));
  EXPECT_EQ(http->ResponseTextCharset(), u"ISO-8859-1");
  // The next response without a Content-Type falls back to the meta value.
  const std::string big5 = "\xA4\xA4";  // 中 in Big5
  EXPECT_EQ(GetText(Answer("", big5)), u"\u4e2d");
}

TEST_F(HttpTextTest, ErrorMessageUsesTheResponseCharsetAlone) {
  http->MetaHTTPEquiv().SetCharSet(u"utf-8");
  io->NextConnection().Send("HTTP/1.1 500 Oops\r\nContent-Length: 3\r\n\r\n" + kBytes);
  try {
    http->Get(u"http://h/");
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorMessage(), u"\u00e7\u00a2\u00ba");
  }
}

TEST_F(HttpTextTest, TextVariantsOfTheOtherMethods) {
  ServeConnection({Answer("Content-Type: text/plain; charset=utf-8\r\n", kBytes), Answer("", "put"),
                   Answer("", "trace")});
  TMemoryStream source;
  source.WriteBuffer("x", 1);
  http->SetHTTPOptions({hoKeepOrigProtocol});
  TStringList form;
  form.Add(u"a=b");
  EXPECT_EQ(http->Post(u"http://h/", &form), u"\u78ba");
  EXPECT_EQ(http->Put(u"http://h/", &source), u"put");
  EXPECT_EQ(http->Trace(u"http://h/"), u"trace");
}

}  // namespace
}  // namespace wb::test
