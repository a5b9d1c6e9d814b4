// The bench's six commands against scripted loopback servers: what each
// sends and how each turns the body into the text box's text.
#include "bench/BenchCommands.h"

#include <gtest/gtest.h>

#include <string>

#include "core/IdExceptionCore.h"
#include "platform/Component.h"
#include "support/FixtureServer.h"

namespace wb {
namespace {

using test::FixtureServer;
using test::HttpResponseBytes;

// The stock host's page, which the Stock command posts to.
constexpr char kStockPath[] = "/ch/trading/indices/MI_5MINS_HIST/MI_5MINS_HIST.php";

class BenchCommandsTest : public ::testing::Test {
 protected:
  // The same loopback server stands in for both the forum host and the stock host, so every
  // command reaches it.
  BenchCommandsTest() : FHTTP(MakeComponent<TIdHTTP>()) {
    ApplyStoredSettings(*FHTTP);
    // Caps how long each read waits, so a server that is silent cannot stall the test for good.
    FHTTP->SetReadTimeout(5000);
    const String host = FromUtf8(FServer.HostPort());
    FSettings.SetForumHost(host);
    FSettings.SetStockExchangeHost(host);
    FSettings.SetForumUserName(u"demo");
    FSettings.SetForumPassword(u"s3cret");
  }

  // Replies with status 200 to APath; unless told otherwise, the body is labelled as UTF-8 HTML.
  void Serve(const std::string& APath, const std::string& ABody,
             const std::string& AHeaders = "Content-Type: text/html; charset=utf-8\r\n") {
    FServer.SetResponse(APath, HttpResponseBytes(200, ABody, AHeaders));
  }

  String Run(TBenchCommand ACommand, const String& AText = u"before") {
    return RunBenchCommand(ACommand, *FHTTP, FSettings, AText);
  }

  FixtureServer FServer;
  TComponentPtr<TIdHTTP> FHTTP;
  TBenchSettings FSettings;
};

// The Submit value in the body is already percent-encoded, and it is encoded again.
TEST_F(BenchCommandsTest, LoginPostsTheFormLineAsOneEncodedValue) {
  Serve("/userlogin.php", "<p>\xE7\x99\xBB\xE5\x85\xA5 ok</p>");
  EXPECT_EQ(Run(TBenchCommand::Login), u"<p>登入 ok</p>");

  ASSERT_EQ(FServer.RequestCount(), 1u);
  const auto request = FServer.Requests()[0];
  EXPECT_EQ(request.Method, "POST");
  EXPECT_EQ(request.Target, "/userlogin.php?action=post");
  // Login speaks HTTP/1.0, while Get, checked further down, speaks HTTP/1.1.
  EXPECT_EQ(request.Version, "HTTP/1.0");
  // "&" and "=" stay, every "%" is encoded again.
  EXPECT_EQ(request.Body, "venderName=demo&venderPwd=s3cret&Submit=%25E7%25A2%25BA%25E5%25AE%259A");
  EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(request.Header("Accept"), "text/html, */*");
  EXPECT_EQ(request.Header("Accept-Charset"), "utf-8");
  EXPECT_EQ(request.Header("Accept-Encoding"), "utf-8, identity");
  EXPECT_EQ(request.Header("User-Agent"), "Mozilla/3.0 (compatible; Wirebench Library)");
  // An empty Range header is expected, so the request asks for no partial content.
  EXPECT_EQ(request.Header("Range"), "");
}

TEST_F(BenchCommandsTest, StockPostsTheFieldsUnchanged) {
  Serve(kStockPath, "ok");
  Run(TBenchCommand::Stock);
  ASSERT_EQ(FServer.RequestCount(), 1u);
  // The Stock fields go out exactly as they are written, with no further encoding.
  EXPECT_EQ(FServer.Requests()[0].Body, "myear=100&mmon=06");
  EXPECT_EQ(FServer.Requests()[0].Target, kStockPath);
}

TEST_F(BenchCommandsTest, GetReplacesTheTextWithTheBodyAsUtf8) {
  Serve("/", "\xE4\xB8\xAD\xE6\x96\x87 abc\r\nline 2");
  EXPECT_EQ(Run(TBenchCommand::Get), u"中文 abc\r\nline 2");
  // A body in an 8-bit code page keeps its ASCII; the other bytes are not
  // UTF-8 and show as replacement characters.
  Serve("/", "caf\xE9 au lait", "Content-Type: text/html; charset=iso-8859-1\r\n");
  // E9 begins a three-byte sequence, but the space after it is not a continuation byte, so only E9
  // turns into U+FFFD.
  EXPECT_EQ(Run(TBenchCommand::Get), u"caf\uFFFD au lait");
  EXPECT_EQ(FServer.Requests()[0].Version, "HTTP/1.1");
}

// Each row fixes where the CRLF goes around the appended body. For example, in an empty box the
// body x ends up as x followed by CRLF.
TEST_F(BenchCommandsTest, MemoryAppendsTheBodyUpToItsFirstZeroByte) {
  struct Case {
    const char* Name;
    std::string Body;
    String Before;
    String After;
  };
  const Case cases[] = {
      {"appends after the text", "abc", u"before", u"before\r\nabc"},
      {"stops at a zero byte", std::string("ab\0cd", 5), u"before", u"before\r\nab"},
      {"empty body adds an empty line", "", u"before", u"before\r\n"},
      {"after a final break", "x", u"before\r\n", u"before\r\nx\r\n"},
      {"into an empty box", "x", u"", u"x\r\n"},
      {"line breaks kept", "\xE4\xB8\xAD\n2", u"a", u"a\r\n中\n2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each Serve call replaces the reply for "/", so every case sees only its own body.
    Serve("/", c.Body);
    EXPECT_EQ(Run(TBenchCommand::Memory, c.Before), c.After);
  }
}

// In the UTF-16LE row, the 0A 00 after the character is a bare LF, and it comes out as CRLF.
TEST_F(BenchCommandsTest, StockDecodesByByteOrderMarkElseTheAnsiCodePage) {
  struct Case {
    const char* Name;
    std::string Body;
    String Text;
  };
  const Case cases[] = {
      {"UTF-8 mark", "\xEF\xBB\xBF\xE4\xB8\xAD\r\nx", u"中\r\nx"},
      {"UTF-16LE mark", std::string("\xFF\xFE\x2D\x4E\x0A\x00y\x00", 8), u"中\r\ny"},
      {"UTF-16BE mark", std::string("\xFE\xFF\x4E\x2D", 4), u"中"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Serve(kStockPath, c.Body);
    EXPECT_EQ(Run(TBenchCommand::Stock), c.Text);
  }
  // No mark: the system ANSI code page, whichever it is for this run.
  const std::string bytes = "caf\xE9 \xA4";
  Serve(kStockPath, bytes);
  const String expected = TEncoding::Default()->GetString(TBytes(bytes.begin(), bytes.end()));
  EXPECT_EQ(Run(TBenchCommand::Stock), expected);
  // Outside code page 65001, the ANSI result has to differ from lenient UTF-8 decoding. This shows
  // that the command does not fall back to UTF-8.
  if (GetACP() != 65001) {
    EXPECT_NE(expected, CreateLenientUTF8Encoding()->GetString(TBytes(bytes.begin(), bytes.end())));
  }
}

// The UTF-16 code units in memory are read back as UTF-8, and the first zero byte ends the text.
// That is why an ASCII first character gives just that character.
TEST_F(BenchCommandsTest, CharsetReadsTheDecodedTextsStorageAsUtf8) {
  struct Case {
    const char* Name;
    std::string Body;
    std::string ContentType;
    String Text;
  };
  const Case cases[] = {
      {"ASCII first character", "<html>\xE4\xB8\xAD", "text/html; charset=utf-8", u"<"},
      {"empty page", "", "text/html; charset=utf-8", u""},
      // 中 is U+4E2D: the bytes 2D 4E, then the zero byte of "a".
      {"CJK first character",
       "\xE4\xB8\xAD"
       "a",
       "text/html; charset=utf-8", u"-Na"},
      {"declared charset used", "\xA4\xA4", "text/html; charset=big5", u"-N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Serve("/", c.Body, "Content-Type: " + c.ContentType + "\r\n");
    EXPECT_EQ(Run(TBenchCommand::Charset), c.Text);
  }
}

// UseShortUserAgent is global state that lives beyond this test, so each pass reads where it
// starts and then checks that it flipped.
TEST_F(BenchCommandsTest, AgentAlternatesTheUserAgentOfLaterRequests) {
  Serve("/", "x");
  for (int click = 0; click < 3; ++click) {
    // The flag lasts for the whole run, so follow it from where it is.
    const bool shortNext = UseShortUserAgent;
    EXPECT_EQ(Run(TBenchCommand::Agent, u"kept"), u"kept");
    EXPECT_EQ(UseShortUserAgent, !shortNext);
    // The flip shows up only on the next request, so a Get is sent to catch its User-Agent.
    Run(TBenchCommand::Get);
    EXPECT_EQ(
        FServer.Requests().back().Header("User-Agent"),
        shortNext ? "Mozilla/3.0 (compatible)" : "Mozilla/3.0 (compatible; Wirebench Library)");
  }
}

TEST_F(BenchCommandsTest, ServerErrorRaisesTheStatusLineAsSent) {
  // This is a raw response with a reason phrase other than the usual one. The exception message
  // has to keep the status line word for word.
  FServer.SetResponse("/", "HTTP/1.1 404 Nicht da\r\nContent-Length: 4\r\n\r\ngone");
  try {
    Run(TBenchCommand::Get);
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.Message(), u"HTTP/1.1 404 Nicht da");
  }
}

// Each row clears one setting. The error has to name that setting and where it can be set.
TEST_F(BenchCommandsTest, MissingSettingSendsNothingAndSaysWhichAndWhere) {
  struct Case {
    TBenchCommand Command;
    void (TBenchSettings::*Clear)(const String&);
    std::vector<std::string> Words;
  };
  const Case cases[] = {
      {TBenchCommand::Login,
       &TBenchSettings::SetForumPassword,
       {"ForumPassword", "WIREBENCH_FORUM_PASSWORD", "settings.ini"}},
      {TBenchCommand::Login,
       &TBenchSettings::SetForumUserName,
       {"ForumUserName", "--forum-user", "WIREBENCH_FORUM_USER"}},
      {TBenchCommand::Get,
       &TBenchSettings::SetForumHost,
       {"ForumHost", "--forum-host", "WIREBENCH_FORUM_HOST"}},
      {TBenchCommand::Stock,
       &TBenchSettings::SetStockExchangeHost,
       {"StockExchangeHost", "--stock-host", "WIREBENCH_STOCK_HOST"}},
  };
  for (const auto& c : cases) {
    // The fixture's settings are copied so that clearing one setting leaves the other rows
    // untouched.
    TBenchSettings settings = FSettings;
    (settings.*c.Clear)(u"");
    try {
      RunBenchCommand(c.Command, *FHTTP, settings, u"x");
      // ADD_FAILURE lets the loop go on after a failure, where FAIL would return at once.
      ADD_FAILURE() << "no exception";
    } catch (const ESettingError& e) {
      for (const auto& word : c.Words)
        EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << e.what();
    }
  }
  // Across all rows no request reached the server, so each check runs before anything is sent.
  EXPECT_EQ(FServer.RequestCount(), 0u);
}

}  // namespace
}  // namespace wb
