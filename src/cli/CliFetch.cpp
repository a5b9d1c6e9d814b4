#include "cli/CliFetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "cli/CliFetchErrors.h"
#include "cli/CliFetchOptions.h"
#include "cli/CliFetchOutput.h"
#include "core/IdExceptionCore.h"
#include "core/IdGlobalBytes.h"
#include "http/IdHTTP.h"
#include "net/IdTLSIOHandler.h"
#include "net/IdZLibDecompressor.h"
#include "platform/AsciiText.h"
#include "platform/Component.h"

namespace wb {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitHttpError = 3;
constexpr int kExitTransfer = 4;

// Raised by the command itself for a call that ended without a usable result.
class EFetchFailure : public Exception {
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
         is.operator()<EUndecodedBody>();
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

class FetchRun {
 public:
  FetchRun(const FetchOptions& AOptions, TFetchOutputStream& AOut, FetchFailureContext& AContext)
      : FOptions(AOptions),
        FOut(AOut),
        FContext(AContext),
        FHttp(MakeComponent<TIdHTTP>(nullptr)),
        FProgress(::isatty(STDERR_FILENO) == 1) {
    Configure();
  }

  void RunAll();

 private:
  void Configure();
  void ConfigureRequest();
  void ConfigureTls();
  void ConfigureEvents();
  void PrintTlsInfo();
  void SetTypedOrCustomHeader(const FetchHeader& AHeader);
  void ResetCustomHeaders();
  void RunOne(const String& AURL);
  void Perform(const String& AURL, TStream* ADest);
  void PerformPut(const String& AURL, TStream* ADest);
  void PerformPost(const String& AURL, TStream* ADest);
  void CheckRedirectLimit();
  void CheckFinalStatus();
  void CheckBodyDecoded();
  void NoteCurrentUrl();
  void OnHeaders(TIdHeaderList* AHeaders);
  void OnRedirect(const String& ADest);
  void OnStatus(TIdStatus AStatus, const String& AText);
  bool IsIgnored(int ACode) const;
  void PrintDecoding();

  const FetchOptions& FOptions;
  TFetchOutputStream& FOut;
  FetchFailureContext& FContext;
  TComponentPtr<TIdHTTP> FHttp;
  TComponentPtr<TIdZLibDecompressor> FDecompressor;
  FetchProgress FProgress;
  // Custom lines that the typed request fields do not cover.
  std::vector<FetchHeader> FCustomHeaders;
  // Owned by the client.
  TIdTLSIOHandler* FTls = nullptr;
  int FTlsShown = 0;
};

void FetchRun::Configure() {
  TIdHTTP& http = *FHttp;
  http.SetHandleRedirects(FOptions.FollowRedirects);
  if (FOptions.MaxRedirects) http.SetRedirectMaximum(*FOptions.MaxRedirects);
  if (FOptions.Http10) http.SetProtocolVersion(pv1_0);
  TIdHTTPOptions options = http.HTTPOptions();
  if (FOptions.KeepOrigProtocol) options.Include(hoKeepOrigProtocol);
  if (FOptions.NoEncodeParams) options.Exclude(hoForceEncodeParams);
  http.SetHTTPOptions(options);
  http.SetAllowCookies(!FOptions.NoCookies);
  if (FOptions.Compressed) {
    FDecompressor = MakeComponent<TIdZLibDecompressor>(nullptr);
    http.SetCompressor(FDecompressor.get());
    http.SetDecodeBrotliAndZstd(true);
  }
  if (FOptions.Proxy) {
    http.ProxyParams().SetProxyServer(FromUtf8(FOptions.Proxy->first));
    http.ProxyParams().SetProxyPort(FOptions.Proxy->second);
  }
  if (FOptions.ConnectTimeoutMs) http.SetConnectTimeout(*FOptions.ConnectTimeoutMs);
  if (FOptions.ReadTimeoutMs) http.SetReadTimeout(*FOptions.ReadTimeoutMs);
  if (FOptions.MaxTimeMs) http.SetCallTimeout(*FOptions.MaxTimeMs);
  if (FOptions.SpeedLimit || FOptions.SpeedTimeMs) {
    http.SetLowSpeedLimit(FOptions.SpeedLimit.value_or(1));
    http.SetLowSpeedTime(FOptions.SpeedTimeMs.value_or(30'000));
  }
  ConfigureRequest();
  ConfigureTls();
  ConfigureEvents();
}

// Every run can fetch https: the TLS handler passes plain http through.
void FetchRun::ConfigureTls() {
  FTls = CreateComponent<TIdTLSIOHandler>(FHttp.get());
  FHttp->SetIOHandler(FTls);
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
  if (FOptions.UserName) {
    request.SetUsername(FromUtf8(*FOptions.UserName));
    request.SetPassword(FromUtf8(FOptions.Password));
    request.SetBasicAuthentication(true);
  }
  for (const FetchHeader& header : FOptions.Headers) SetTypedOrCustomHeader(header);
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
  else if (name == "content-type")
    request.SetContentType(value);
  else if (name == "connection")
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
  if (FOptions.Include || FOptions.Verbose) {
    http.SetOnHeadersAvailable(
        [this](TComponent*, TIdHeaderList* AHeaders, bool&) { OnHeaders(AHeaders); });
  }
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
    std::fflush(stderr);
  }
  if (FOptions.Include) {
    FOut.WriteRaw(FormatHead(response.ResponseText(), *AHeaders, "", "\r\n", false));
  }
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
    for (const std::string& url : FOptions.Urls) RunOne(FromUtf8(url));
  }
}

void FetchRun::RunOne(const String& AURL) {
  ResetCustomHeaders();
  const bool decoded = FOptions.Compare || FOptions.Decode != FetchDecode::Bytes;
  TBoundedMemoryStream body(kMaxDecodedBody);
  FContext = FetchFailureContext{};
  FContext.Url = UrlWithoutUserInfo(AURL);
  try {
    Perform(AURL, decoded ? static_cast<TStream*>(&body) : &FOut);
  } catch (const EIdHTTPProtocolException& e) {
    // Only the form of Get takes the list itself; the other operations end
    // the same way for an ignored code: no error and no body.
    if (!IsIgnored(e.ErrorCode())) {
      NoteCurrentUrl();
      throw;
    }
  } catch (...) {
    NoteCurrentUrl();
    throw;
  }
  if (FOptions.Verbose) PrintDecoding();
  CheckRedirectLimit();
  CheckFinalStatus();
  if (decoded) {
    WriteRenderedBody(FOut, body.Bytes(), FOptions.Decode, FOptions.Compare,
                      FHttp->ResponseTextCharset());
  }
  if (FOptions.Compressed) CheckBodyDecoded();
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
  if (method == "GET") {
    http.Get(AURL, ADest, ignored);
  } else if (method == "HEAD") {
    http.Head(AURL);
  } else if (method == "TRACE") {
    http.Trace(AURL, ADest);
  } else if (method == "PUT") {
    PerformPut(AURL, ADest);
  } else if (method == "POST") {
    PerformPost(AURL, ADest);
  } else {
    // DELETE and OPTIONS: the request loop itself, so that the answer's
    // body is shown rather than dropped.
    http.PerformRequest(FromUtf8(method), AURL, nullptr, ADest, ignored);
  }
}

void FetchRun::PerformPut(const String& AURL, TStream* ADest) {
  if (FOptions.Data && FOptions.Data->starts_with('@')) {
    TIdReadFileExclusiveStream file(FromUtf8(FOptions.Data->substr(1)));
    FHttp->Put(AURL, &file, ADest);
    return;
  }
  TMemoryStream source;
  if (FOptions.Data && !FOptions.Data->empty()) {
    source.WriteBuffer(FOptions.Data->data(), static_cast<int64_t>(FOptions.Data->size()));
  }
  source.SetPosition(0);
  FHttp->Put(AURL, &source, ADest);
}

void FetchRun::PerformPost(const String& AURL, TStream* ADest) {
  if (!FOptions.FormLines.empty()) {
    TStringList form;
    for (const std::string& line : FOptions.FormLines) form.Add(FromUtf8(line));
    FHttp->Post(AURL, static_cast<TStrings*>(&form), ADest);
  } else if (FOptions.Data && FOptions.Data->starts_with('@')) {
    FHttp->Post(AURL, FromUtf8(FOptions.Data->substr(1)), ADest);
  } else if (FOptions.Data) {
    TMemoryStream source;
    if (!FOptions.Data->empty()) {
      source.WriteBuffer(FOptions.Data->data(), static_cast<int64_t>(FOptions.Data->size()));
    }
    source.SetPosition(0);
    FHttp->Post(AURL, static_cast<TStream*>(&source), ADest);
  } else {
    FHttp->Post(AURL, static_cast<TStream*>(nullptr), ADest);
  }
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

int OpenOutput(const FetchOptions& AOptions) {
  if (!AOptions.OutputFile) return STDOUT_FILENO;
  const int fd =
      ::open(AOptions.OutputFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw EFetchFailure(
        FromUtf8("Cannot open " + *AOptions.OutputFile + ": " + std::strerror(errno)));
  }
  return fd;
}

int RunParsed(const FetchOptions& AOptions) {
  FetchFailureContext context;
  try {
    const int fd = OpenOutput(AOptions);
    TFetchOutputStream out(fd, fd != STDOUT_FILENO);
    FetchRun run(AOptions, out, context);
    run.RunAll();
    return kExitOk;
  } catch (const EIdHTTPProtocolException& e) {
    PrintError(DescribeFetchFailure(e, context));
    return kExitHttpError;
  } catch (const std::bad_alloc&) {
    PrintError("out of memory");
    return kExitFailure;
  } catch (const std::exception& e) {
    PrintError(DescribeFetchFailure(e, context));
    return IsTransferError(e) ? kExitTransfer : kExitFailure;
  }
}

}  // namespace

int RunFetch(int argc, char** argv) {
  std::string error;
  const auto options = ParseFetchOptions(argc, argv, std::getenv("WIREBENCH_PASSWORD"), error);
  if (!options) {
    std::fprintf(stderr, "wirebench-cli fetch: %s\n(see wirebench-cli fetch --help)\n",
                 error.c_str());
    return kExitUsage;
  }
  if (options->Help) {
    std::fputs(FetchUsage(), stdout);
    return kExitOk;
  }
  return RunParsed(*options);
}

}  // namespace wb
