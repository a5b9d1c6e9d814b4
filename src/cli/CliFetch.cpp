#include "cli/CliFetch.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/CliExit.h"
#include "cli/CliFetchErrors.h"
#include "cli/CliFetchOptions.h"
#include "cli/CliFetchOutput.h"
#include "cli/CliFetchTransport.h"
#include "core/IdExceptionCore.h"
#include "core/IdGlobalBytes.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTP.h"
#include "http/IdMultipartFormData.h"
#include "net/IdTLSIOHandler.h"
#include "net/IdZLibDecompressor.h"
#include "platform/AsciiText.h"
#include "platform/Component.h"

namespace wb {

namespace {

// Raised by the command itself for a call that ended without a usable result.
class EFetchFailure : public Exception {
 public:
  using Exception::Exception;
};

// A file the command was to read is missing or unreadable.
class ELocalFile : public Exception {
 public:
  using Exception::Exception;
};

// A command line that cannot work, found once the URLs are looked at.
class EUsage : public Exception {
 public:
  using Exception::Exception;
};

// Raised for a body --compressed was to decode that came in a coding the
// client does not undo (an unknown or a stacked one).
class EUndecodedBody : public Exception {
 public:
  using Exception::Exception;
};

// Failures of the transfer itself: the network, the time limits, and a body
// that did not arrive whole and sound (cut short, broken chunk framing, or
// compressed data that does not decode or decodes past the limit).
bool IsTransferError(const std::exception& AError) {
  const auto is = [&AError]<class T>() { return dynamic_cast<const T*>(&AError) != nullptr; };
  return is.operator()<EIdSocketError>() || is.operator()<EIdReadTimeout>() ||
         is.operator()<EIdConnectTimeout>() || is.operator()<EIdConnectException>() ||
         is.operator()<EIdConnClosedGracefully>() || is.operator()<EIdClosedSocket>() ||
         is.operator()<EIdNotConnected>() || is.operator()<EIdStackError>() ||
         is.operator()<EIdSocketHandleError>() || is.operator()<EIdIPv6Unavailable>() ||
         is.operator()<EIdInvalidServiceName>() || is.operator()<EIdOpenSSLError>() ||
         is.operator()<EIdHTTPMalformedBody>() || is.operator()<EIdDecompressorError>() ||
         is.operator()<EUndecodedBody>() || is.operator()<EIdSocksError>();
}

// Messages may hold CR LF (socket errors do); the terminal gets plain lines.
std::string MessageLine(const std::string& AMessage) {
  std::string text;
  for (char c : AMessage) {
    if (c != '\r') text += c;
  }
  return text;
}

void PrintError(const std::string& AMessage) {
  std::fprintf(stderr, "wirebench-cli: %s\n", MessageLine(AMessage).c_str());
}

// Scheme, host and port of a URL, for telling whether a redirect leaves the
// server that custom credentials were given for.
struct Origin {
  String Scheme;
  String Host;
  String Port;
  bool operator==(const Origin&) const = default;
};

Origin OriginOf(const TIdURI& AURI) {
  Origin origin{AsciiLowerText(AURI.Protocol()), AsciiLowerText(AURI.Host()), AURI.Port()};
  if (origin.Port.empty()) origin.Port = origin.Scheme == u"https" ? u"443" : u"80";
  return origin;
}

// The origin the client will request after a redirect to ALocation from
// ACurrent: the Location is read by the client's own URL parser (which
// takes "\\" for "/"), then merged as the client merges it, a host and a
// scheme of its own replacing the current ones.
Origin RedirectOrigin(const String& ALocation, const TIdURI& ACurrent) {
  Origin next = OriginOf(ACurrent);
  const TIdURI target(ALocation);
  const String scheme = AsciiLowerText(target.Protocol());
  const String host = AsciiLowerText(target.Host());
  if (!scheme.empty()) next.Scheme = scheme;
  if (!host.empty()) next.Host = host;
  if (!target.Port().empty()) {
    next.Port = target.Port();
  } else if (!scheme.empty() || !host.empty()) {
    next.Port = next.Scheme == u"https" ? u"443" : u"80";
  }
  return next;
}

// The parts of "scheme://user:password@host/..." (the user information
// percent-decoded); no user when the URL has none.
struct UrlCredentials {
  String Url;  // without the user information
  std::optional<std::string> User;
  std::string Password;
};

UrlCredentials SplitCredentials(const std::string& AUrl) {
  UrlCredentials result{UrlWithoutUserInfo(FromUtf8(AUrl)), {}, {}};
  const size_t scheme = AUrl.find("://");
  if (scheme == std::string::npos) return result;
  const size_t hostEnd = AUrl.find_first_of("/?#", scheme + 3);
  const std::string authority = AUrl.substr(scheme + 3, hostEnd - (scheme + 3));
  const size_t at = authority.rfind('@');
  if (at == std::string::npos) return result;
  const std::string info = authority.substr(0, at);
  const size_t colon = info.find(':');
  result.User = PercentDecoded(info.substr(0, colon));
  if (colon != std::string::npos) result.Password = PercentDecoded(info.substr(colon + 1));
  return result;
}

// The text of an error body as the client read it in the 8-bit charset
// (see FetchRun::OnHeaders): one character per byte.
std::string BytesOfErrorText(const String& AText) {
  std::string bytes;
  bytes.reserve(AText.size());
  for (const Char c : AText) bytes += static_cast<char>(c & 0xFF);
  return bytes;
}

// -w's "\n", "\r", "\t" and "%%", and its variables.
std::string ExpandWriteOut(const std::string& AFormat,
                           const std::function<std::string(std::string_view)>& AVariable) {
  std::string text;
  for (size_t i = 0; i < AFormat.size(); ++i) {
    const char c = AFormat[i];
    const char next = i + 1 < AFormat.size() ? AFormat[i + 1] : '\0';
    if (c == '\\' && (next == 'n' || next == 'r' || next == 't' || next == '\\')) {
      text += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : '\\';
      ++i;
    } else if (c == '%' && next == '%') {
      text += '%';
      ++i;
    } else if (c == '%' && next == '{' && AFormat.find('}', i) != std::string::npos) {
      const size_t close = AFormat.find('}', i);
      text += AVariable(std::string_view(AFormat).substr(i + 2, close - i - 2));
      i = close;
    } else {
      text += c;
    }
  }
  return text;
}

// "name=value", "name=@file;type=T;filename=N" or "name=<file" as curl's -F.
void AddFormLine(TIdMultiPartFormDataStream& AForm, const std::string& ALine) {
  const size_t equals = ALine.find('=');
  const String name = FromUtf8(ALine.substr(0, equals));
  const std::string value = ALine.substr(equals + 1);
  if (!value.starts_with('@') && !value.starts_with('<')) {
    AForm.AddFormField(name, FromUtf8(value));
    return;
  }
  std::string path = value.substr(1);
  std::string type;
  std::string fileName;
  for (size_t semi = path.rfind(';'); semi != std::string::npos; semi = path.rfind(';')) {
    const std::string attribute = path.substr(semi + 1);
    if (attribute.starts_with("type=")) {
      type = attribute.substr(5);
    } else if (attribute.starts_with("filename=")) {
      fileName = attribute.substr(9);
    } else {
      break;
    }
    path.erase(semi);
  }
  if (value.starts_with('<')) {
    AForm.AddFormFieldFromFile(name, FromUtf8(path), FromUtf8(type));
  } else {
    AForm.AddFile(name, FromUtf8(path), FromUtf8(type), FromUtf8(fileName));
  }
}

// --data-urlencode's encoding: everything but letters, digits and "-._~".
std::string UrlEncoded(std::string_view AText) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : AText) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      text += c;
    } else {
      text += '%';
      text += kHex[u >> 4];
      text += kHex[u & 15];
    }
  }
  return text;
}

std::string FileContent(const std::string& APath) {
  TIdReadFileExclusiveStream file(FromUtf8(APath));
  std::string content(static_cast<size_t>(file.Size()), '\0');
  file.ReadBuffer(content.data(), static_cast<int64_t>(content.size()));
  return content;
}

std::string DataPiece(const FetchData& AData) {
  if (AData.Kind == FetchData::Text) return AData.Value;
  if (AData.Kind == FetchData::File) return FileContent(AData.Value);
  const std::string& value = AData.Value;
  const size_t split = value.find_first_of("=@");
  if (split == std::string::npos) return UrlEncoded(value);
  const std::string name = value.substr(0, split);
  const std::string content =
      value[split] == '@' ? FileContent(value.substr(split + 1)) : value.substr(split + 1);
  return (name.empty() ? std::string() : name + "=") + UrlEncoded(content);
}

class FetchRun {
 public:
  FetchRun(const FetchOptions& AOptions, TFetchOutputStream& AOut, FetchFailureContext& AContext,
           bool AProgress)
      : FOptions(AOptions),
        FOut(AOut),
        FContext(AContext),
        FHttp(MakeComponent<TIdHTTP>(nullptr)),
        FProgress(AProgress) {
    Configure();
  }

  void RunAll();
  // -c: writes the cookies the run holds to the jar file.
  void SaveCookieJar();

 private:
  void Configure();
  void ConfigureCookies();
  void ConfigureRequest();
  void ConfigureTls();
  void ConfigureEvents();
  void PrintTlsInfo();
  void SetTypedOrCustomHeader(const FetchHeader& AHeader);
  void ResetCustomHeaders();
  void PrepareCall(const std::string& AUrl, const UrlCredentials& ACredentials);
  void RunOne(const std::string& AUrl);
  void Perform(const String& AURL, TStream* ADest);
  std::unique_ptr<TStream> RequestBody();
  void PerformPost(const String& AURL, TStream* ADest);
  void EndWithErrorStatus(const EIdHTTPProtocolException& AError, bool ADecoded);
  void CheckRedirectLimit();
  void CheckFinalStatus();
  void CheckBodyDecoded();
  void NoteCurrentUrl();
  void WriteOut(const String& AURL);
  void WriteToStdout(const std::string& AText);
  void OnHeaders(TIdHeaderList* AHeaders);
  void OnRedirect(const String& ADest);
  void PrintChallenges(const TIdHeaderList& AHeaders);
  void AnswerOtherSchemes(const TIdHeaderList& AHeaders);
  void OnStatus(TIdStatus AStatus, const String& AText);
  bool IsIgnored(int ACode) const;
  void PrintDecoding();
  bool Quiet() const { return FOptions.Silent && !FOptions.ShowError; }

  const FetchOptions& FOptions;
  TFetchOutputStream& FOut;
  FetchFailureContext& FContext;
  TComponentPtr<TIdHTTP> FHttp;
  TComponentPtr<TIdZLibDecompressor> FDecompressor;
  TComponentPtr<TIdCookieManager> FCookies;
  FetchProgress FProgress;
  // Custom lines that the typed request fields do not cover.
  std::vector<FetchHeader> FCustomHeaders;
  bool FContentTypeGiven = false;
  // Owned by the client.
  TFetchIOHandler* FTls = nullptr;
  int FTlsShown = 0;
  // -D: the heads' file (or standard output).
  std::unique_ptr<TFetchOutputStream> FDump;
  // The current URL's: when it started, body bytes written, and the charset
  // of its last response as the server declared it.
  std::chrono::steady_clock::time_point FStarted;
  int64_t FBodyBytes = 0;
  String FDeclaredCharset;
};

void FetchRun::Configure() {
  TIdHTTP& http = *FHttp;
  http.SetHandleRedirects(FOptions.FollowRedirects);
  if (FOptions.MaxRedirects) http.SetRedirectMaximum(*FOptions.MaxRedirects);
  if (FOptions.Http10) http.SetProtocolVersion(pv1_0);
  TIdHTTPOptions options = http.HTTPOptions();
  // A POST keeps the protocol version, as curl's does: HTTP/1.1 unless
  // --http1.0 is given.
  options.Include(hoKeepOrigProtocol);
  // Credentials answer the scheme the server asks for.
  options.Include(hoInProcessAuth);
  if (FOptions.NoEncodeParams) options.Exclude(hoForceEncodeParams);
  http.SetHTTPOptions(options);
  http.SetAllowCookies(!FOptions.NoCookies);
  if (FOptions.Compressed) {
    FDecompressor = MakeComponent<TIdZLibDecompressor>(nullptr);
    http.SetCompressor(FDecompressor.get());
    http.SetDecodeBrotliAndZstd(true);
  }
  if (FOptions.ConnectTimeoutMs) http.SetConnectTimeout(*FOptions.ConnectTimeoutMs);
  if (FOptions.ReadTimeoutMs) http.SetReadTimeout(*FOptions.ReadTimeoutMs);
  if (FOptions.MaxTimeMs) http.SetCallTimeout(*FOptions.MaxTimeMs);
  if (FOptions.SpeedLimit || FOptions.SpeedTimeMs) {
    http.SetLowSpeedLimit(FOptions.SpeedLimit.value_or(1));
    http.SetLowSpeedTime(FOptions.SpeedTimeMs.value_or(30'000));
  }
  if (FOptions.DumpHeader) {
    const bool toStdout = *FOptions.DumpHeader == "-";
    const int fd = toStdout ? STDOUT_FILENO
                            : ::open(FOptions.DumpHeader->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      throw EFCreateError(
          FromUtf8("Cannot create " + *FOptions.DumpHeader + ": " + std::strerror(errno)));
    }
    FDump = std::make_unique<TFetchOutputStream>(fd, !toStdout);
  }
  ConfigureRequest();
  ConfigureTls();
  ConfigureEvents();
  ConfigureCookies();
}

// -b FILE starts the run with a jar's cookies; -c FILE needs a store to
// write out even when no server set a cookie.
void FetchRun::ConfigureCookies() {
  if (FOptions.NoCookies || (!FOptions.CookieFile && !FOptions.CookieJar)) return;
  FCookies = MakeComponent<TIdCookieManager>(nullptr);
  FHttp->SetCookieManager(FCookies.get());
  if (!FOptions.CookieFile) return;
  const TIdCookieJarLoadResult loaded = FCookies->LoadCookieJar(FromUtf8(*FOptions.CookieFile));
  if (FOptions.Verbose) {
    std::fprintf(stderr, "* Cookie jar %s: %d cookies loaded, %d lines skipped\n",
                 FOptions.CookieFile->c_str(), loaded.Loaded, loaded.Skipped);
  }
}

void FetchRun::SaveCookieJar() {
  if (FCookies && FOptions.CookieJar) FCookies->SaveCookieJar(FromUtf8(*FOptions.CookieJar));
}

// Every run can fetch https: the TLS handler passes plain http through.
void FetchRun::ConfigureTls() {
  FTls = CreateComponent<TFetchIOHandler>(FHttp.get());
  FHttp->SetIOHandler(FTls);
  FTls->SetResolveTable(FOptions.Resolve);
  FTls->SetForcedIpVersion(FOptions.IpVersion);
  if (FOptions.CACert) FTls->SetCAFile(FromUtf8(*FOptions.CACert));
  if (FOptions.CAPath) FTls->SetCAPath(FromUtf8(*FOptions.CAPath));
  if (FOptions.ClientCert) FTls->SetCertFile(FromUtf8(*FOptions.ClientCert));
  if (FOptions.ClientKey) FTls->SetKeyFile(FromUtf8(*FOptions.ClientKey));
  if (FOptions.MinTls == "1.3") FTls->SetMinVersion(tlsv1_3);
  FTls->SetOnGetPassword([](TComponent*, String& VPassword) {
    const char* password = std::getenv("WIREBENCH_KEY_PASSWORD");
    if (password) VPassword = FromUtf8(password);
  });
  if (FOptions.Insecure) {
    FTls->SetVerifyPeer(false);
    if (!FOptions.Silent)
      std::fputs("wirebench-cli: warning: --insecure: server certificates are not verified\n",
                 stderr);
  }
}

// Once per TLS connection, before its first response head.
void FetchRun::PrintTlsInfo() {
  if (!FTls || FTls->HandshakeCount() == FTlsShown) return;
  FTlsShown = FTls->HandshakeCount();
  const TIdTLSConnectionInfo& info = FTls->ConnectionInfo();
  std::string text = "* TLS " + ToUtf8(info.Version) + ", " + ToUtf8(info.Cipher);
  if (!info.ALPN.empty()) text += ", ALPN " + ToUtf8(info.ALPN);
  if (info.SessionReused) text += ", session resumed";
  text += "\n* Certificate subject: " + ToUtf8(info.Subject) +
          "\n* Certificate issuer: " + ToUtf8(info.Issuer) + "\n* Certificate valid from " +
          ToUtf8(info.NotBefore) + " to " + ToUtf8(info.NotAfter) +
          "\n* Certificate verification: " + ToUtf8(info.Verification) + "\n";
  std::fputs(text.c_str(), stderr);
}

void FetchRun::ConfigureRequest() {
  TIdHTTPRequest& request = FHttp->Request();
  if (FOptions.UserAgent) request.SetUserAgent(FromUtf8(*FOptions.UserAgent));
  if (FOptions.Referer) request.SetReferer(FromUtf8(*FOptions.Referer));
  for (const FetchHeader& header : FOptions.Headers) SetTypedOrCustomHeader(header);
  if (FOptions.CookieLine) FCustomHeaders.push_back({"Cookie", *FOptions.CookieLine});
  if (!FContentTypeGiven && !FOptions.Data.empty()) {
    request.SetContentType(u"application/x-www-form-urlencoded");
  }
}

// A header the request record writes itself must be set through its field:
// a custom line of that name would be replaced by the field's value, or sent
// next to it.
void FetchRun::SetTypedOrCustomHeader(const FetchHeader& AHeader) {
  TIdHTTPRequest& request = FHttp->Request();
  const std::string name = AsciiLowerText(AHeader.Name);
  const String value = FromUtf8(AHeader.Value);
  if (name == "accept")
    request.SetAccept(value);
  else if (name == "accept-charset")
    request.SetAcceptCharSet(value);
  else if (name == "accept-encoding")
    request.SetAcceptEncoding(value);
  else if (name == "accept-language")
    request.SetAcceptLanguage(value);
  else if (name == "from")
    request.SetFrom(value);
  else if (name == "referer")
    request.SetReferer(value);
  else if (name == "user-agent")
    request.SetUserAgent(value);
  else if (name == "range")
    request.SetRange(value);
  else if (name == "content-type") {
    request.SetContentType(value);
    FContentTypeGiven = true;
  } else if (name == "connection")
    request.SetConnection(value);
  else if (name == "cache-control")
    request.SetCacheControl(value);
  else if (name == "pragma")
    request.SetPragma(value);
  else if (name == "proxy-connection")
    request.SetProxyConnection(value);
  else if (name == "x-http-method-override")
    request.SetMethodOverride(value);
  else if (!AHeader.Value.empty())
    FCustomHeaders.push_back(AHeader);
}

void FetchRun::ResetCustomHeaders() {
  TIdHeaderList& custom = FHttp->Request().CustomHeaders();
  custom.Clear();
  for (const FetchHeader& header : FCustomHeaders) {
    custom.AddValue(FromUtf8(header.Name), FromUtf8(header.Value));
  }
}

void FetchRun::ConfigureEvents() {
  TIdHTTP& http = *FHttp;
  http.SetOnHeadersAvailable(
      [this](TComponent*, TIdHeaderList* AHeaders, bool&) { OnHeaders(AHeaders); });
  http.SetOnRedirect([this](TComponent*, String& dest, int&, bool&, String&) { OnRedirect(dest); });
  const auto onStatus = [this](TComponent*, TIdStatus AStatus, const String& AText) {
    OnStatus(AStatus, AText);
  };
  http.SetOnStatus(onStatus);
  // The connection's own stages (resolving, connecting) come from the I/O
  // handler, which the program assigned and so hears them first.
  if (FTls) FTls->SetOnStatus(onStatus);
  http.SetOnWorkBegin([this](TComponent*, TWorkMode AMode, int64_t AMax) {
    FProgress.Begin(AMode == wmWrite, AMax);
  });
  http.SetOnWork([this](TComponent*, TWorkMode, int64_t ACount) { FProgress.Work(ACount); });
  http.SetOnWorkEnd([this](TComponent*, TWorkMode) { FProgress.End(); });
}

void FetchRun::OnStatus(TIdStatus AStatus, const String& AText) {
  if (FOptions.Verbose) std::fprintf(stderr, "* %s\n", ToUtf8(AText).c_str());
  switch (AStatus) {
    case hsResolving:
      FContext.Stage = FetchFailureContext::Resolving;
      break;
    case hsConnecting:
      FContext.Stage = FetchFailureContext::Connecting;
      break;
    case hsConnected:
      FContext.Stage = FetchFailureContext::Connected;
      return;
    default:
      return;
  }
  FContext.Host = FHttp->Host();
  FContext.Port = FHttp->Port();
}

void FetchRun::OnHeaders(TIdHeaderList* AHeaders) {
  TIdHTTPResponse& response = FHttp->Response();
  if (FOptions.Verbose) {
    PrintTlsInfo();
    TIdHTTPRequest& request = FHttp->Request();
    const String requestLine = request.Method() + u" " + request.URL() + u" HTTP/" +
                               ProtocolVersionText(FHttp->ProtocolVersion());
    const std::string text = FormatHead(requestLine, request.RawHeaders(), "> ", "\n", true) +
                             FormatHead(response.ResponseText(), *AHeaders, "< ", "\n", true);
    std::fputs(text.c_str(), stderr);
    PrintChallenges(*AHeaders);
    std::fflush(stderr);
  }
  const std::string head = FormatHead(response.ResponseText(), *AHeaders, "", "\r\n", false);
  if (FOptions.Include) FOut.WriteRaw(head);
  if (FDump) FDump->WriteRaw(head);
  FDeclaredCharset = FHttp->ResponseTextCharset();
  AnswerOtherSchemes(*AHeaders);
  // The client hands the body of an error status over as text in the
  // response's charset; read in the 8-bit one, the text gives back every
  // byte as it came.
  if (response.ResponseCode() >= 300) response.SetCharSet(String());
}

// For -v: the schemes a 401 or 407 asks for; the next request's masked
// "Authorization" line shows the one answered.
void FetchRun::PrintChallenges(const TIdHeaderList& AHeaders) {
  const int code = FHttp->Response().ResponseCode();
  if (code != 401 && code != 407) return;
  const String name = code == 401 ? u"WWW-Authenticate" : u"Proxy-Authenticate";
  TStringList values;
  AHeaders.Extract(name, &values);
  std::string schemes;
  for (int i = 0; i < values.Count(); ++i) {
    const String value(TrimControlsAndSpace(values.Get(i)));
    schemes += (schemes.empty() ? "" : ", ") + ToUtf8(value.substr(0, value.find(u' ')));
  }
  if (!schemes.empty()) {
    std::fprintf(stderr, "* %s asks for %s\n", code == 401 ? "The server" : "The proxy",
                 schemes.c_str());
  }
}

// Basic goes out before any challenge; a server that asks for another
// scheme only (Digest) gets that one on the retry.
void FetchRun::AnswerOtherSchemes(const TIdHeaderList& AHeaders) {
  TIdHTTPRequest& request = FHttp->Request();
  if (FHttp->Response().ResponseCode() != 401 || !request.BasicAuthentication()) return;
  TStringList values;
  AHeaders.Extract(u"WWW-Authenticate", &values);
  for (int i = 0; i < values.Count(); ++i) {
    const String value(TrimControlsAndSpace(values.Get(i)));
    if (SameTextNoCase(value.substr(0, value.find(u' ')), u"Basic")) return;
  }
  if (values.Count() == 0) return;
  // The Basic answer made before the challenge gives way to the scheme the
  // server asks for.
  request.SetBasicAuthentication(false);
  request.SetAuthentication(nullptr);
}

// Custom "Authorization", "Cookie" and "Proxy-Authorization" lines were given for the servers on
// the command line; a redirect to another server does not get them.
void FetchRun::OnRedirect(const String& ADest) {
  if (RedirectOrigin(ADest, FHttp->URL()) == OriginOf(FHttp->URL())) return;
  TIdHeaderList& custom = FHttp->Request().CustomHeaders();
  for (int i = custom.Count() - 1; i >= 0; --i) {
    const std::string name = AsciiLowerText(ToUtf8(custom.LineName(i)));
    if (name == "authorization" || name == "cookie" || name == "proxy-authorization") {
      custom.Delete(i);
    }
  }
}

bool FetchRun::IsIgnored(int ACode) const {
  return std::find(FOptions.IgnoredCodes.begin(), FOptions.IgnoredCodes.end(), ACode) !=
         FOptions.IgnoredCodes.end();
}

void FetchRun::PrintDecoding() {
  const TIdHTTPResponse& response = FHttp->Response();
  const int64_t encoded = response.EncodedBodySize();
  const int64_t decoded = response.DecodedBodySize();
  if (encoded < 0) return;
  const double ratio =
      encoded > 0 ? static_cast<double>(decoded) / static_cast<double>(encoded) : 0;
  std::fprintf(stderr, "* Decoded %s body: %lld -> %lld bytes (%.2fx)\n",
               ToUtf8(response.ContentEncoding()).c_str(), static_cast<long long>(encoded),
               static_cast<long long>(decoded), ratio);
}

void FetchRun::RunAll() {
  for (int round = 0; round < FOptions.Repeat; ++round) {
    for (const std::string& url : FOptions.Urls) RunOne(url);
  }
}

// Credentials of the URL itself go to its server for this call; else those
// of -u. The client binds them to this URL's origin.
void FetchRun::PrepareCall(const std::string& AUrl, const UrlCredentials& ACredentials) {
  TIdHTTPRequest& request = FHttp->Request();
  const bool fromUrl = ACredentials.User.has_value();
  const std::optional<std::string>& user = fromUrl ? ACredentials.User : FOptions.UserName;
  request.SetUsername(FromUtf8(user.value_or(std::string())));
  request.SetPassword(FromUtf8(fromUrl ? ACredentials.Password : FOptions.Password));
  request.SetBasicAuthentication(user.has_value() && FOptions.Auth == FetchAuth::Basic);

  std::optional<FetchProxy> proxy =
      ProxyForUrl(FOptions, AUrl, [](const char* AName) { return std::getenv(AName); });
  if (proxy && FOptions.ProxyUser) {
    const size_t colon = FOptions.ProxyUser->find(':');
    proxy->User = FOptions.ProxyUser->substr(0, colon);
    proxy->Password =
        colon == std::string::npos ? std::string() : FOptions.ProxyUser->substr(colon + 1);
  }
  const bool https = AsciiLowerText(AUrl).starts_with("https://");
  const std::string line = UseProxy(*FHttp, *FTls, proxy, https);
  if (FOptions.Verbose && !line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
}

void FetchRun::RunOne(const std::string& AUrl) {
  const UrlCredentials credentials = SplitCredentials(AUrl);
  const String url = credentials.Url;
  FContext = FetchFailureContext{};
  FContext.Url = url;
  PrepareCall(ToUtf8(url), credentials);
  ResetCustomHeaders();
  const bool decoded = FOptions.Compare || FOptions.Decode != FetchDecode::Bytes;
  TBoundedMemoryStream body(kMaxDecodedBody);
  FStarted = std::chrono::steady_clock::now();
  const int64_t before = FOut.Size();
  FBodyBytes = 0;
  try {
    Perform(url, decoded ? static_cast<TStream*>(&body) : &FOut);
  } catch (const EIdHTTPProtocolException& e) {
    FBodyBytes = FOut.Size() - before;
    // Only the form of Get takes the list itself; the other operations end
    // the same way for an ignored code: no error and no body.
    if (!IsIgnored(e.ErrorCode())) {
      NoteCurrentUrl();
      EndWithErrorStatus(e, decoded);
      return;
    }
  } catch (...) {
    FBodyBytes = FOut.Size() - before;
    NoteCurrentUrl();
    WriteOut(url);
    throw;
  }
  FBodyBytes = decoded ? body.Size() : FOut.Size() - before;
  if (FOptions.Verbose) PrintDecoding();
  try {
    CheckRedirectLimit();
    CheckFinalStatus();
  } catch (...) {
    WriteOut(url);
    throw;
  }
  if (decoded) {
    WriteRenderedBody(FOut, body.Bytes(), FOptions.Decode, FOptions.Compare,
                      FHttp->ResponseTextCharset());
  }
  WriteOut(url);
  if (FOptions.Compressed) CheckBodyDecoded();
}

// An error status's body is written where bodies go (not with -f for 400
// and above), and the status fails the command; a redirect that was not
// followed is no failure, but says where it leads.
void FetchRun::EndWithErrorStatus(const EIdHTTPProtocolException& AError, bool ADecoded) {
  const int code = AError.ErrorCode();
  if (!(FOptions.Fail && code >= 400)) {
    const std::string bytes = BytesOfErrorText(AError.ErrorMessage());
    if (ADecoded) {
      WriteRenderedBody(FOut,
                        TBytesView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                        FOptions.Decode, FOptions.Compare, FDeclaredCharset);
    } else {
      FOut.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    FBodyBytes = static_cast<int64_t>(bytes.size());
  }
  WriteOut(FContext.Url);
  const String location = FHttp->Response().Location();
  if (code / 100 == 3 && !location.empty() && !FOptions.FollowRedirects) {
    if (!FOptions.Silent) {
      std::fprintf(stderr, "wirebench-cli: %s: %s redirects to %s (-L follows it)\n",
                   ToUtf8(FContext.Url).c_str(), ToUtf8(AError.Message()).c_str(),
                   ToUtf8(location).c_str());
    }
    return;
  }
  throw AError;
}

void FetchRun::WriteToStdout(const std::string& AText) {
  if (!FOptions.OutputFile && !FOptions.RemoteName) {
    FOut.WriteRaw(AText);
    return;
  }
  TFetchOutputStream(STDOUT_FILENO, false).WriteRaw(AText);
}

void FetchRun::WriteOut(const String& AURL) {
  if (!FOptions.WriteOut) return;
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStarted);
  const TIdHTTPResponse& response = FHttp->Response();
  const auto variable = [&](std::string_view AName) -> std::string {
    char text[32];
    if (AName == "http_code" || AName == "response_code") {
      std::snprintf(text, sizeof text, "%03d", std::max(FHttp->ResponseCode(), 0));
      return text;
    }
    if (AName == "size_download") return std::to_string(FBodyBytes);
    if (AName == "time_total") {
      std::snprintf(text, sizeof text, "%.6f", seconds.count());
      return text;
    }
    if (AName == "url_effective") {
      const String current = FHttp->URL().GetFullURI({});
      return ToUtf8(UrlWithoutUserInfo(FHttp->URL().Host().empty() ? AURL : current));
    }
    if (AName == "content_type") {
      return response.ResponseCode() < 0 ? std::string()
                                         : ToUtf8(response.RawHeaders().Values(u"Content-Type"));
    }
    if (AName == "num_redirects") return std::to_string(FHttp->RedirectCount());
    std::fprintf(stderr, "wirebench-cli: -w: unknown variable %%{%s}\n",
                 std::string(AName).c_str());
    return std::string();
  };
  WriteToStdout(ExpandWriteOut(*FOptions.WriteOut, variable));
}

// With --compressed the body is written decoded, or the command fails once
// it has written what arrived: a body in a coding the client does not undo
// is not passed off as decoded.
void FetchRun::CheckBodyDecoded() {
  const TIdHTTPResponse& response = FHttp->Response();
  const int code = FHttp->ResponseCode();
  const StringView coding = TrimControlsAndSpace(response.ContentEncoding());
  if (FOptions.Method == "HEAD" || code / 100 == 1 || code == 204 || code == 304 ||
      response.ContentLength() == 0 || response.EncodedBodySize() >= 0 || coding.empty() ||
      SameTextNoCase(coding, u"identity")) {
    return;
  }
  throw EUndecodedBody(u"Body not decoded: its Content-Encoding \"" + String(coding) +
                       u"\" is not one this client decodes");
}

void FetchRun::Perform(const String& AURL, TStream* ADest) {
  TIdHTTP& http = *FHttp;
  const TIdIgnoredCodes ignored(FOptions.IgnoredCodes.begin(), FOptions.IgnoredCodes.end());
  const std::string& method = FOptions.Method;
  if (method == "POST") return PerformPost(AURL, ADest);
  if (method == "GET") return http.Get(AURL, ADest, ignored);
  if (method == "HEAD") return http.Head(AURL);
  if (method == "TRACE") return http.Trace(AURL, ADest);
  const std::unique_ptr<TStream> source = RequestBody();
  if (method == "PUT") {
    TMemoryStream empty;
    // -T to a URL that ends in "/" puts the file under its own name there.
    String target = AURL;
    if (FOptions.UploadFile && target.ends_with(u'/')) {
      const std::string& file = *FOptions.UploadFile;
      target += FromUtf8(file.substr(file.find_last_of('/') + 1));
    }
    return http.Put(target, source ? source.get() : &empty, ADest);
  }
  // DELETE, OPTIONS and PATCH: the request loop itself, so that the
  // answer's body is shown rather than dropped.
  http.PerformRequest(FromUtf8(method), AURL, source.get(), ADest, ignored);
}

// The body of -T, -d and its kin: one file is streamed from disk, anything
// else joined with "&" in memory.
std::unique_ptr<TStream> FetchRun::RequestBody() {
  if (FOptions.UploadFile) {
    return std::make_unique<TIdReadFileExclusiveStream>(FromUtf8(*FOptions.UploadFile));
  }
  if (FOptions.Data.empty()) return nullptr;
  if (FOptions.Data.size() == 1 && FOptions.Data[0].Kind == FetchData::File) {
    return std::make_unique<TIdReadFileExclusiveStream>(FromUtf8(FOptions.Data[0].Value));
  }
  std::string joined;
  for (const FetchData& data : FOptions.Data) {
    if (!joined.empty()) joined += '&';
    joined += DataPiece(data);
  }
  auto stream = std::make_unique<TMemoryStream>();
  if (!joined.empty()) stream->WriteBuffer(joined.data(), static_cast<int64_t>(joined.size()));
  stream->SetPosition(0);
  return stream;
}

void FetchRun::PerformPost(const String& AURL, TStream* ADest) {
  if (!FOptions.FormLines.empty()) {
    TIdMultiPartFormDataStream form;
    for (const std::string& line : FOptions.FormLines) AddFormLine(form, line);
    FHttp->Post(AURL, &form, ADest);
    return;
  }
  const std::unique_ptr<TStream> source = RequestBody();
  FHttp->Post(AURL, source.get(), ADest);
}

// A final error status ends the call normally when the client answered
// its challenge itself (a 401 to credentials that were refused, say); for
// the command it is an HTTP error all the same, unless it was ignored.
void FetchRun::CheckFinalStatus() {
  TIdHTTPResponse& response = FHttp->Response();
  const int code = response.ResponseCode();
  if (code < 400 || IsIgnored(code)) return;
  throw EIdHTTPProtocolException(code, response.ResponseText(), String());
}

// Once the client took the URL in, its own (after redirects, relative URLs
// resolved) is the one that failed.
void FetchRun::NoteCurrentUrl() {
  TIdURI& current = FHttp->URL();
  if (current.Host().empty()) return;
  FContext.Url = UrlWithoutUserInfo(current.GetFullURI({}));
}

// The client ends a call normally with the redirect that reaches
// RedirectMaximum; for a command whose user asked to follow redirects that
// is no result.
void FetchRun::CheckRedirectLimit() {
  TIdHTTP& http = *FHttp;
  if (!FOptions.FollowRedirects || http.RedirectCount() == 0 ||
      http.RedirectCount() < http.RedirectMaximum()) {
    return;
  }
  throw EFetchFailure(u"Stopped after " + FromUtf8(std::to_string(http.RedirectCount())) +
                      u" redirects (--max-redirs): " + http.ResponseText());
}

// A file the command reads itself is checked before anything is sent: a
// missing one is the user's to fix, not a network failure.
void CheckLocalFiles(const FetchOptions& AOptions) {
  const std::pair<const std::optional<std::string>*, const char*> files[] = {
      {&AOptions.CACert, "CA file"},
      {&AOptions.CAPath, "CA folder"},
      {&AOptions.ClientCert, "certificate file"},
      {&AOptions.ClientKey, "key file"},
      {&AOptions.UploadFile, "file to upload"},
  };
  for (const auto& [file, what] : files) {
    if (*file && ::access((*file)->c_str(), R_OK) != 0) {
      throw ELocalFile(FromUtf8("cannot read the " + std::string(what) + " " + **file + ": " +
                                std::strerror(errno)));
    }
  }
}

// -O: the last segment of the URL's path.
std::string RemoteFileName(const std::string& AUrl) {
  const size_t scheme = AUrl.find("://");
  std::string path = AUrl.substr(0, AUrl.find_first_of("?#"));
  const size_t hostEnd = path.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  path = hostEnd == std::string::npos ? std::string() : path.substr(hostEnd);
  const std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == "..") {
    throw EUsage(FromUtf8("-O: " + AUrl + " names no file (use -o FILE)"));
  }
  return name;
}

struct RunOutcome {
  int Exit = kExitOk;
  std::string Message;
};

RunOutcome RunList(const FetchOptions& AOptions, TFetchOutputStream& AOut, bool AProgress) {
  FetchFailureContext context;
  try {
    FetchRun run(AOptions, AOut, context, AProgress);
    try {
      run.RunAll();
    } catch (...) {
      // The jar keeps what the run got before it failed, as curl's does;
      // the failure of the run is the one reported.
      try {
        run.SaveCookieJar();
      } catch (const std::exception& e) {
        PrintError(e.what());
      }
      throw;
    }
    run.SaveCookieJar();
    return {};
  } catch (const EIdHTTPProtocolException& e) {
    return {kExitHttpError, DescribeFetchFailure(e, context)};
  } catch (const std::bad_alloc&) {
    return {kExitFailure, "out of memory"};
  } catch (const std::invalid_argument& e) {
    // A proxy variable of the environment that names no proxy.
    return {kExitUsage, e.what()};
  } catch (const std::exception& e) {
    return {IsTransferError(e) ? kExitTransfer : kExitFailure, DescribeFetchFailure(e, context)};
  }
}

// A progress line goes to a terminal that the body is not going to.
bool ShowProgress(const FetchOptions& AOptions, bool AToStdout) {
  if (AOptions.Silent || ::isatty(STDERR_FILENO) != 1) return false;
  return !(AToStdout && ::isatty(STDOUT_FILENO) == 1);
}

int RunParsed(const FetchOptions& AOptions) {
  const bool quiet = AOptions.Silent && !AOptions.ShowError;
  try {
    CheckLocalFiles(AOptions);
    std::optional<std::string> path = AOptions.OutputFile;
    if (AOptions.RemoteName) path = RemoteFileName(AOptions.Urls.front());
    std::optional<TFetchOutputFile> file;
    if (path) file.emplace(*path);
    TFetchOutputStream out(file ? file->Fd() : STDOUT_FILENO, false);
    RunOutcome outcome = RunList(AOptions, out, ShowProgress(AOptions, !file));
    if (file) {
      // A complete body replaces the file; a cut one is kept beside it.
      if (outcome.Exit == kExitTransfer && out.TotalWritten() > 0) {
        outcome.Message += " (the " + std::to_string(out.TotalWritten()) +
                           " bytes that arrived are in " + file->KeepPart() + ")";
      } else if (outcome.Exit == kExitOk || out.TotalWritten() > 0) {
        file->Commit();
      }
    }
    if (outcome.Exit != kExitOk && !quiet) PrintError(outcome.Message);
    return outcome.Exit;
  } catch (const EUsage& e) {
    if (!quiet) PrintError(e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    if (!quiet) PrintError(e.what());
    return kExitFailure;
  }
}

// -u NAME without a password: asked for on the terminal, without echo.
std::optional<std::string> PromptPassword(const std::string& AUser) {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0 || ::isatty(STDIN_FILENO) != 1) {
    if (fd >= 0) ::close(fd);
    return {};
  }
  termios saved{};
  ::tcgetattr(fd, &saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ::tcsetattr(fd, TCSAFLUSH, &quiet);
  const std::string prompt = "Enter host password for user '" + AUser + "':";
  [[maybe_unused]] const ssize_t shown = ::write(fd, prompt.data(), prompt.size());
  std::string password;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') password += c;
  ::tcsetattr(fd, TCSAFLUSH, &saved);
  [[maybe_unused]] const ssize_t newline = ::write(fd, "\n", 1);
  ::close(fd);
  return password;
}

}  // namespace

int RunFetch(int argc, char** argv) {
  std::string error;
  auto options = ParseFetchOptions(argc, argv, std::getenv("WIREBENCH_PASSWORD"), error);
  if (options && options->PasswordMissing && !options->Help) {
    const auto password = PromptPassword(*options->UserName);
    if (!password) {
      options.reset();
      error = "-u " + std::string("NAME without a password: give NAME:PASSWORD, set ") +
              "WIREBENCH_PASSWORD, or run on a terminal to be asked";
    } else {
      options->Password = *password;
    }
  }
  if (!options) {
    std::fprintf(stderr, "wirebench-cli fetch: %s\n(see wirebench-cli fetch --help)\n",
                 error.c_str());
    return kExitUsage;
  }
  if (options->Help) {
    std::fputs(FetchUsage().c_str(), stdout);
    return kExitOk;
  }
  return RunParsed(*options);
}

}  // namespace wb
