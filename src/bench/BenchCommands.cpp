#include "bench/BenchCommands.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "net/IdTLSIOHandler.h"
#include "platform/Classes.h"

namespace wb {

bool UseShortUserAgent = true;

namespace {

constexpr char16_t kLoginPath[] = u"/userlogin.php?action=post";
constexpr char16_t kStockPath[] = u"/ch/trading/indices/MI_5MINS_HIST/MI_5MINS_HIST.php";
// The UTF-8 percent-encoding of 確定 ("OK"), as the site's form sends it.
constexpr char16_t kSubmitValue[] = u"%E7%A2%BA%E5%AE%9A";

struct TNamedCommand {
  TBenchCommand Command;
  std::string_view Name;
};

constexpr std::array<TNamedCommand, 6> kCommandNames = {{
    {TBenchCommand::Login, "login"},
    {TBenchCommand::Get, "get"},
    {TBenchCommand::Memory, "memory"},
    {TBenchCommand::Stock, "stock"},
    {TBenchCommand::Charset, "charset"},
    {TBenchCommand::Agent, "agent"},
}};

// The client gets a TLS handler the first time a site is https, and keeps
// it: it passes http through unchanged. It trusts what the settings say for
// this run, and changes only when that changes, so that sessions resume.
void UseTlsHandler(TIdHTTP& AHTTP, const TBenchSettings& ASettings) {
  auto* tls = dynamic_cast<TIdTLSIOHandler*>(AHTTP.IOHandler());
  if (!tls) {
    tls = CreateComponent<TIdTLSIOHandler>(&AHTTP);
    AHTTP.SetIOHandler(tls);
  }
  if (tls->CAFile() != ASettings.TrustedCAFile()) tls->SetCAFile(ASettings.TrustedCAFile());
}

// The URL of a site from its host setting (valid: the settings checked it),
// ready for the client to request.
String SiteUrl(TIdHTTP& AHTTP, const TBenchSettings& ASettings, const String& AHost,
               const String& APathAndQuery) {
  const auto address = ParseHostSetting(ToUtf8(AHost));
  if (address && address->Https) {
    UseTlsHandler(AHTTP, ASettings);
    return u"https://" + FromUtf8(address->HostPort) + APathAndQuery;
  }
  return u"http://" + (address ? FromUtf8(address->HostPort) : AHost) + APathAndQuery;
}

// The bytes up to the first zero byte, decoded as UTF-8.
String ZeroTerminatedUtf8(const uint8_t* ABytes, size_t ALimit) {
  const uint8_t* end = std::find(ABytes, ABytes + ALimit, uint8_t{0});
  return CreateLenientUTF8Encoding()->GetString(ABytes, static_cast<size_t>(end - ABytes));
}

bool EndsWithLineBreak(const String& AText) {
  return !AText.empty() && (AText.back() == u'\n' || AText.back() == u'\r');
}

}  // namespace

void ApplyStoredSettings(TIdHTTP& AHTTP) {
  AHTTP.SetAllowCookies(true);
  AHTTP.SetHandleRedirects(true);
  AHTTP.ProxyParams().SetBasicAuthentication(false);
  AHTTP.ProxyParams().SetProxyPort(0);
  TIdHTTPRequest& request = AHTTP.Request();
  request.SetCharSet(u"utf-8");
  request.SetContentLength(-1);
  request.SetContentRangeEnd(-1);
  request.SetContentRangeStart(-1);
  request.SetContentRangeInstanceLength(-1);
  request.SetAccept(u"text/html, */*");
  request.SetAcceptCharSet(u"utf-8");
  // A charset where a coding belongs; the client adds ", identity".
  request.SetAcceptEncoding(u"utf-8");
  request.SetBasicAuthentication(false);
  request.SetUserAgent(kLongUserAgent);
  request.Ranges().SetUnits(u"bytes");
  request.Ranges().Clear();
  AHTTP.SetHTTPOptions({hoForceEncodeParams});
}

std::string_view BenchCommandName(TBenchCommand ACommand) {
  for (const auto& entry : kCommandNames) {
    if (entry.Command == ACommand) return entry.Name;
  }
  return {};
}

std::optional<TBenchCommand> BenchCommandByName(std::string_view AName) {
  for (const auto& entry : kCommandNames) {
    if (entry.Name == AName) return entry.Command;
  }
  return std::nullopt;
}

String AppendLine(const String& AText, const String& ALine) {
  if (AText.empty() || EndsWithLineBreak(AText)) return AText + ALine + u"\r\n";
  return AText + u"\r\n" + ALine;
}

String LoginPost(TIdHTTP& AHTTP, const TBenchSettings& ASettings) {
  const String url = SiteUrl(AHTTP, ASettings, ASettings.ForumHost(), kLoginPath);
  const String user = ASettings.ForumUserName();
  const String& password = ASettings.ForumPassword();
  TStringList fields;
  // One line: with hoForceEncodeParams everything after the first "=" is one
  // value to the client, so it goes out as the site expects it.
  fields.Add(u"venderName=" + user + u"&venderPwd=" + password + u"&Submit=" + kSubmitValue);
  const auto utf8 = CreateLenientUTF8Encoding();
  TStringStream response(String(), utf8.get());
  AHTTP.Post(url, &fields, &response);
  response.SetPosition(0);
  return response.DataString();
}

String ForumGet(TIdHTTP& AHTTP, const TBenchSettings& ASettings) {
  const String url = SiteUrl(AHTTP, ASettings, ASettings.ForumHost(), u"/");
  const auto utf8 = CreateLenientUTF8Encoding();
  TStringStream response(String(), utf8.get());
  AHTTP.Get(url, &response);
  response.SetPosition(0);
  return response.DataString();
}

String ForumGetMemoryStream(TIdHTTP& AHTTP, const TBenchSettings& ASettings, const String& AText) {
  return AppendLine(AText, ForumGetMemoryStreamLine(AHTTP, ASettings));
}

String ForumGetMemoryStreamLine(TIdHTTP& AHTTP, const TBenchSettings& ASettings) {
  const String url = SiteUrl(AHTTP, ASettings, ASettings.ForumHost(), u"/");
  TMemoryStream response;
  AHTTP.Get(url, &response);
  response.SetPosition(0);
  // The low 32 bits of the size, and one more byte for the terminator.
  const auto count = static_cast<uint32_t>(response.Size());
  std::vector<uint8_t> buffer(static_cast<size_t>(count) + 1);
  buffer[count] = 0;
  const auto read = static_cast<size_t>(response.Read(buffer.data(), count));
  return ZeroTerminatedUtf8(buffer.data(), read);
}

String StockExchangePost(TIdHTTP& AHTTP, const TBenchSettings& ASettings) {
  const String url = SiteUrl(AHTTP, ASettings, ASettings.StockExchangeHost(), kStockPath);
  TStringList fields;
  fields.Add(u"myear=100&mmon=06");
  TMemoryStream response;
  AHTTP.Post(url, &fields, &response);
  response.SetPosition(0);
  TStringList lines;
  lines.LoadFromStream(response);
  // The list ends every line with a break; the text box shows the lines.
  String text = lines.Text();
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, u"\r\n") == 0) {
    text.resize(text.size() - 2);
  }
  return text;
}

String ForumGetCharsetMismatch(TIdHTTP& AHTTP, const TBenchSettings& ASettings) {
  const String url = SiteUrl(AHTTP, ASettings, ASettings.ForumHost(), u"/");
  const String text = AHTTP.Get(url);
  // The UTF-16 code units as they lie in memory, little-endian, read as a
  // byte string: an ASCII first character ends it after one byte.
  std::vector<uint8_t> storage;
  storage.reserve(text.size() * 2);
  for (const char16_t unit : text) {
    storage.push_back(static_cast<uint8_t>(unit & 0xFF));
    storage.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return ZeroTerminatedUtf8(storage.data(), storage.size());
}

void ChangeUserAgent(TIdHTTP& AHTTP) {
  AHTTP.Request().SetUserAgent(UseShortUserAgent ? kShortUserAgent : kLongUserAgent);
  UseShortUserAgent = !UseShortUserAgent;
}

String RunBenchCommand(TBenchCommand ACommand, TIdHTTP& AHTTP, const TBenchSettings& ASettings,
                       const String& AText) {
  switch (ACommand) {
    case TBenchCommand::Login:
      return LoginPost(AHTTP, ASettings);
    case TBenchCommand::Get:
      return ForumGet(AHTTP, ASettings);
    case TBenchCommand::Memory:
      return ForumGetMemoryStream(AHTTP, ASettings, AText);
    case TBenchCommand::Stock:
      return StockExchangePost(AHTTP, ASettings);
    case TBenchCommand::Charset:
      return ForumGetCharsetMismatch(AHTTP, ASettings);
    case TBenchCommand::Agent:
      ChangeUserAgent(AHTTP);
      return AText;
  }
  return AText;
}

}  // namespace wb
