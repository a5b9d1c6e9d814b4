// The HTTP/1.0 and HTTP/1.1 client component.
//
// TIdCustomHTTP holds all of the behaviour; TIdHTTP is the component a
// program places and configures. Every operation (one per method, with the
// body delivered into a caller's stream or returned as text) runs the same
// request loop: resolve the URL against the previous one, choose the server
// or proxy, reuse or open the connection, write the request, read the
// response head, then finish, follow a redirect or answer an authentication
// challenge. The connection stays open between calls when the last response
// allows it and was read to its end.
//
// Things a server or a URL cannot do to the client:
//   - credentials (the "Authorization" line, a URL's user information) are
//     bound to the origin they were given for and never follow a redirect or
//     a later call to another origin; "Proxy-Authorization" goes only to the
//     proxy;
//   - the request line never carries a space or a control character, and a
//     host with such characters is refused;
//   - a head longer than MaxHeaderLines lines or 256 KiB, or a chunk size
//     beyond 2^63-1, closes the connection and raises;
//   - a connection whose last response was not read to its end is never
//     reused, and an idle kept-alive connection the server dropped is
//     replaced before the request goes out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/IdExceptionCore.h"
#include "http/IdAuthentication.h"
#include "http/IdHTTPHeaderInfo.h"
#include "http/IdURI.h"
#include "net/IdContentDecoder.h"
#include "net/IdStackIPVersion.h"
#include "net/IdTCPClient.h"
#include "platform/Classes.h"
#include "platform/Types.h"

namespace wb {

class TIdCookieManager;
class TIdAuthenticationManager;
class TIdZLibCompressorBase;
class TIdMultiPartFormDataStream;
class TIdSSLIOHandlerSocketBase;
class TIdCustomHTTP;
class TIdHTTPProtocol;

// The request cycle's own vocabulary (defined in http/IdHTTPInternal.h).
namespace httpdetail {
struct TCallState;
struct TBodyBounds;
struct TBodyRead;
struct TUriReference;
class TUrlMemo;
enum class TBodyWait : int;
enum class TBodyRule : bool;
enum class TLinePlace : bool;
}  // namespace httpdetail

enum TIdHTTPProtocolVersion { pv1_0, pv1_1 };

// "1.0" or "1.1".
WIREBENCH_EXPORT String ProtocolVersionText(TIdHTTPProtocolVersion AValue);

enum TIdHTTPOption { hoInProcessAuth, hoKeepOrigProtocol, hoForceEncodeParams };

// A set of TIdHTTPOption (bit n = option n).
class WIREBENCH_EXPORT TIdHTTPOptions {
 public:
  constexpr TIdHTTPOptions() = default;
  constexpr TIdHTTPOptions(std::initializer_list<TIdHTTPOption> AOptions) {
    for (auto option : AOptions) FBits |= Bit(option);
  }
  constexpr bool Contains(TIdHTTPOption AOption) const { return (FBits & Bit(AOption)) != 0; }
  constexpr void Include(TIdHTTPOption AOption) { FBits |= Bit(AOption); }
  constexpr void Exclude(TIdHTTPOption AOption) {
    FBits = static_cast<uint8_t>(FBits & ~Bit(AOption));
  }
  constexpr bool operator==(const TIdHTTPOptions&) const = default;

 private:
  static constexpr uint8_t Bit(TIdHTTPOption AOption) {
    return static_cast<uint8_t>(1u << AOption);
  }
  uint8_t FBits = 0;
};

enum TIdHTTPConnectionType { ctNormal, ctSSL, ctProxy, ctSSLProxy };

// What the request loop does after a response was processed.
enum TIdHTTPNextStep { nsFollowLocation, nsDone, nsRetryAuthorization };

// Status codes for which an error response raises nothing.
using TIdIgnoredCodes = std::vector<int16_t>;

using TIdHTTPOnHeadersAvailable =
    std::function<void(TComponent* Sender, TIdHeaderList* AHeaders, bool& VContinue)>;
using TIdHTTPOnRedirectEvent = std::function<void(
    TComponent* Sender, String& dest, int& NumRedirect, bool& Handled, String& VMethod)>;
using TIdOnSelectAuthorization = std::function<void(
    TComponent* Sender, TIdAuthenticationClass& AuthenticationClass, TIdHeaderList* AuthInfo)>;
using TIdOnAuthorization =
    std::function<void(TComponent* Sender, TIdAuthentication* Authentication, bool& Handled)>;

// The most header lines one response head (or a chunked body's trailer) may
// have when MaxHeaderLines is 0 or below, and the most bytes a head may have.
inline constexpr int IdHTTPDefaultMaxHeaderLines = 255;
inline constexpr int64_t IdHTTPMaxHeadBytes = 256 * 1024;

class WIREBENCH_EXPORT TIdHTTPRequest : public TIdRequestHeaderInfo {
 public:
  explicit TIdHTTPRequest(TIdCustomHTTP* AHTTP);

  TIdCustomHTTP* HTTP() const { return FHTTP; }
  // The URL given by the caller; during a call, the request target.
  const String& URL() const { return FURL; }
  void SetURL(const String& AValue) { FURL = AValue; }
  const String& Method() const { return FMethod; }
  void SetMethod(const String& AValue) { FMethod = AValue; }
  // The request body; the caller's stream, never freed here.
  TStream* Source() const { return FSourceStream; }
  void SetSource(TStream* AValue) { FSourceStream = AValue; }
  TIdHTTPConnectionType UseProxy() const { return FUseProxy; }
  void SetUseProxy(TIdHTTPConnectionType AValue) { FUseProxy = AValue; }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIdIPVersion AValue) { FIPVersion = AValue; }

 protected:
  TIdCustomHTTP* FHTTP;
  String FURL;
  String FMethod;
  TStream* FSourceStream = nullptr;
  TIdHTTPConnectionType FUseProxy = ctNormal;
  TIdIPVersion FIPVersion = Id_IPv4;
};

class WIREBENCH_EXPORT TIdHTTPResponse : public TIdResponseHeaderInfo {
 public:
  explicit TIdHTTPResponse(TIdCustomHTTP* AParent);

  TIdCustomHTTP* HTTP() const { return FHTTP; }
  // The second word of the status line as a decimal number, -1 when it is
  // not one; read when the status line is stored.
  int ResponseCode() const { return FResponseCode; }
  const String& ResponseText() const { return FResponseText; }
  // Stores the status line and reads its status code and version.
  void SetResponseText(const String& AValue);
  // Worked out afresh at every read (CheckKeepAlive): a connection closed
  // since the response came (a read time-out, the peer) reads false.
  bool KeepAlive() { return CheckKeepAlive(); }
  // Decides whether the connection may stay open after this response: it
  // must still be open (a peer that closed is noticed here), and the
  // response must allow it (AllowsKeepAlive).
  bool CheckKeepAlive();
  // Whether the response's own framing and "Connection"/"Proxy-Connection"
  // values, for the version the client sent, let the connection stay; the
  // socket is not looked at.
  bool AllowsKeepAlive() const;
  // Where the body goes; the caller's stream, never freed here.
  TStream* ContentStream() const { return FContentStream; }
  void SetContentStream(TStream* AValue) { FContentStream = AValue; }
  TIdHTTPProtocolVersion ResponseVersion() const { return FResponseVersion; }
  // When the last body read was decoded: the compressed bytes taken in and
  // the decoded bytes written; both -1 when it was not.
  int64_t EncodedBodySize() const { return FEncodedBodySize; }
  int64_t DecodedBodySize() const { return FDecodedBodySize; }
  void SetBodySizes(int64_t AEncoded, int64_t ADecoded) {
    FEncodedBodySize = AEncoded;
    FDecodedBodySize = ADecoded;
  }

 protected:
  TIdCustomHTTP* FHTTP;
  int FResponseCode = -1;
  String FResponseText;
  bool FKeepAlive = false;
  TStream* FContentStream = nullptr;
  TIdHTTPProtocolVersion FResponseVersion = pv1_1;
  int64_t FEncodedBodySize = -1;
  int64_t FDecodedBodySize = -1;
};

// The per-client protocol worker: owns the request and the response record,
// writes request heads and reads response heads and bodies. What one call
// has seen so far travels in the call state its steps are given.
class WIREBENCH_EXPORT TIdHTTPProtocol {
 public:
  using TCallState = httpdetail::TCallState;
  using TBodyWait = httpdetail::TBodyWait;
  using TBodyRule = httpdetail::TBodyRule;

  explicit TIdHTTPProtocol(TIdCustomHTTP* AConnection);
  TIdHTTPProtocol(const TIdHTTPProtocol&) = delete;
  TIdHTTPProtocol& operator=(const TIdHTTPProtocol&) = delete;
  virtual ~TIdHTTPProtocol();

  // Writes the request line, the header lines and the empty line in one
  // write. AURI null: the proxy tunnel's CONNECT (no cookies).
  void BuildAndSendRequest(TIdURI* AURI);
  // Reads the header block into the response's RawHeaders and parses it.
  void RetrieveHeaders(int AMaxHeaderCount, TCallState& ACall);
  // Only reads the header block into the response's RawHeaders.
  void ReadHeaderLines(int AMaxHeaderCount, TCallState& ACall);
  // Decides by status code; reads or drops the body.
  TIdHTTPNextStep ProcessResponse(const TIdIgnoredCodes& AIgnoredCodes, TCallState& ACall);

  // --- body steps, also used by the redirect and authorization rules
  // Reads the body of a success (or of an answered challenge): dropped for
  // HEAD and 204, into the call's destination otherwise.
  TIdHTTPNextStep ReadSuccessBody(TCallState& ACall);
  // Reads the body as the text of an error and raises with it, unless
  // ACode is ignored: then it returns normally.
  void RaiseProtocolErrorUnlessIgnored(int ACode, const TIdIgnoredCodes& AIgnoredCodes,
                                       TBodyWait AWait, TBodyRule ARule, TCallState& ACall);
  // Reads the body into the response's ContentStream (none: dropped).
  void ReadResponseBody(TIdHTTPResponse& P, TBodyWait AWait, TBodyRule ARule, TCallState& ACall);
  // Drops the body, within the bounds of a body nobody reads.
  void DiscardResponseBody(TBodyWait AWait, TBodyRule ARule, TCallState& ACall);

  TIdHTTPRequest& Request() { return *FRequest; }
  TIdHTTPResponse& Response() { return *FResponse; }

 private:
  using TBodyBounds = httpdetail::TBodyBounds;
  using TBodyRead = httpdetail::TBodyRead;
  void ReadBodyWithinBounds(const TBodyRead& ARead, TCallState& ACall);
  void ReadBody(TIdHTTPResponse& P, const TBodyRead& ARead, TCallState& ACall);
  void ReadDecodedBody(TIdHTTPResponse& P, TIdContentCoding ACoding, TStream& ASink,
                       const TBodyRead& ARead, TCallState& ACall);
  void ReadWholeAndDecompress(TIdHTTPResponse& P, TIdContentCoding ACoding, TStream& ASink,
                              const TBodyRead& ARead, TCallState& ACall);
  void ReadBodyFraming(TIdHTTPResponse& P, TStream& ATarget, const TBodyRead& ARead,
                       TCallState& ACall);
  void ReadByLength(int64_t ALength, TStream& ATarget);
  void ReadChunkedBody(TIdHTTPResponse& P, TStream& ATarget, TCallState& ACall);
  void ReadChunks(TStream& ATarget, TCallState& ACall);
  int64_t ReadChunkSize(TCallState& ACall);
  bool WaitForBody(TBodyWait AWait);
  bool AnswerHasNoBody() const;
  static bool BytesFollow(TIdIOHandler& AIO);

  TIdCustomHTTP* FHTTP;
  std::unique_ptr<TIdHTTPRequest> FRequest;
  std::unique_ptr<TIdHTTPResponse> FResponse;
  // The bytes of the last request head; kept so that a reused client
  // writes the next one without allocating.
  TIdBytes FHead;
  // The chunk-size line being read, kept for the same reason.
  String FLine;
};

class WIREBENCH_EXPORT TIdCustomHTTP : public TIdTCPClientCustom {
 public:
  // Made out of line, where the call's internal parts are complete types.
  explicit TIdCustomHTTP(TComponent* AOwner = nullptr);

  // --- operations (AURL absolute, or relative to the previous request)
  void Get(const String& AURL, TStream* AResponseContent);
  void Get(const String& AURL, TStream* AResponseContent, const TIdIgnoredCodes& AIgnoredCodes);
  String Get(const String& AURL);
  String Get(const String& AURL, const TIdIgnoredCodes& AIgnoredCodes);
  void Head(const String& AURL);
  void Delete(const String& AURL);
  void Options(const String& AURL);
  void Trace(const String& AURL, TStream* AResponseContent);
  String Trace(const String& AURL);
  void Put(const String& AURL, TStream* ASource, TStream* AResponseContent);
  String Put(const String& AURL, TStream* ASource);
  void Post(const String& AURL, TStream* ASource, TStream* AResponseContent);
  // A form: the lines Name=Value, urlencoded and joined with "&". The list
  // may be rewritten in place when hoForceEncodeParams is set.
  void Post(const String& AURL, TStrings* ASource, TStream* AResponseContent);
  // The named file as the body.
  void Post(const String& AURL, const String& ASourceFile, TStream* AResponseContent);
  void Post(const String& AURL, TIdMultiPartFormDataStream* ASource, TStream* AResponseContent);
  String Post(const String& AURL, TStream* ASource);
  String Post(const String& AURL, TStrings* ASource);
  String Post(const String& AURL, const String& ASourceFile);
  String Post(const String& AURL, TIdMultiPartFormDataStream* ASource);

  // The request loop behind every operation.
  virtual void PerformRequest(const String& AMethod, const String& AURL, TStream* ASource,
                              TStream* AResponseContent, const TIdIgnoredCodes& AIgnoredCodes);

  // The charset name a text result is decoded with.
  String ResponseTextCharset();

  // --- properties
  int AuthRetries() const { return FAuthRetries; }
  int AuthProxyRetries() const { return FAuthProxyRetries; }
  TIdCookieManager* CookieManager() const { return FCookieManager; }
  void SetCookieManager(TIdCookieManager* AValue);
  TIdZLibCompressorBase* Compressor() const { return FCompressor; }
  void SetCompressor(TIdZLibCompressorBase* AValue);
  // The most bytes a decoded body may have; a body that would pass it raises
  // EIdDecompressedSizeExceeded with nothing beyond it written. Negative
  // means no bound; 1 GiB by default.
  int64_t MaxDecodedSize() const { return FMaxDecodedSize; }
  void SetMaxDecodedSize(int64_t AValue) { FMaxDecodedSize = AValue; }
  // Whether "br" and "zstd" are asked for in "Accept-Encoding" and bodies
  // in them decoded; off by default. Independent of Compressor.
  bool DecodeBrotliAndZstd() const { return FDecodeBrotliAndZstd; }
  void SetDecodeBrotliAndZstd(bool AValue) { FDecodeBrotliAndZstd = AValue; }
  int MaxAuthRetries() const { return FMaxAuthRetries; }
  void SetMaxAuthRetries(int AValue) { FMaxAuthRetries = AValue; }
  // 0 or below means 255.
  int MaxHeaderLines() const { return FMaxHeaderLines; }
  void SetMaxHeaderLines(int AValue) { FMaxHeaderLines = AValue; }
  // A limit in ms for a whole call (connect, send, every head and body
  // read, redirects and retries included); 0, the default, sets none. Every
  // wait of the call ends by then at the latest.
  int CallTimeout() const { return FCallTimeout; }
  void SetCallTimeout(int AValue) { FCallTimeout = std::max(AValue, 0); }
  // A call fails when it moves fewer than LowSpeedLimit bytes per second
  // on average over LowSpeedTime ms; 0 in either sets no such limit.
  int64_t LowSpeedLimit() const { return FLowSpeedLimit; }
  void SetLowSpeedLimit(int64_t AValue) { FLowSpeedLimit = std::max<int64_t>(AValue, 0); }
  int LowSpeedTime() const { return FLowSpeedTime; }
  void SetLowSpeedTime(int AValue) { FLowSpeedTime = std::max(AValue, 0); }
  bool AllowCookies() const { return FAllowCookies; }
  void SetAllowCookies(bool AValue) { FAllowCookies = AValue; }
  TIdAuthenticationManager* AuthenticationManager() const { return FAuthenticationManager; }
  void SetAuthenticationManager(TIdAuthenticationManager* AValue);
  TIdHTTPProtocolVersion ProtocolVersion() const { return FProtocolVersion; }
  void SetProtocolVersion(TIdHTTPProtocolVersion AValue) { FProtocolVersion = AValue; }
  int RedirectCount() const { return FRedirectCount; }
  int RedirectMaximum() const { return FRedirectMax; }
  void SetRedirectMaximum(int AValue) { FRedirectMax = AValue; }
  bool HandleRedirects() const { return FHandleRedirects; }
  void SetHandleRedirects(bool AValue) { FHandleRedirects = AValue; }
  TIdHTTPOptions HTTPOptions() const { return FOptions; }
  void SetHTTPOptions(TIdHTTPOptions AValue) { FOptions = AValue; }
  // The URL of the current (last) request.
  TIdURI& URL() { return *FURI; }
  TIdMetaHTTPEquiv& MetaHTTPEquiv() { return *FMetaHTTPEquiv; }
  TIdProxyConnectionInfo& ProxyParams() { return *FProxyParameters; }
  void SetProxyParams(const TIdProxyConnectionInfo& AValue) { FProxyParameters->Assign(AValue); }

  int ResponseCode();
  String ResponseText();
  TIdHTTPResponse& Response();
  TIdHTTPRequest& Request();
  // Copies AValue into the client's own request record.
  void SetRequest(const TIdHTTPRequest& AValue);

  const TIdHTTPOnHeadersAvailable& OnHeadersAvailable() const { return FOnHeadersAvailable; }
  void SetOnHeadersAvailable(TIdHTTPOnHeadersAvailable AValue) {
    FOnHeadersAvailable = std::move(AValue);
  }
  const TIdHTTPOnRedirectEvent& OnRedirect() const { return FOnRedirect; }
  void SetOnRedirect(TIdHTTPOnRedirectEvent AValue) { FOnRedirect = std::move(AValue); }
  const TIdOnSelectAuthorization& OnSelectAuthorization() const { return FOnSelectAuthorization; }
  void SetOnSelectAuthorization(TIdOnSelectAuthorization AValue) {
    FOnSelectAuthorization = std::move(AValue);
  }
  const TIdOnSelectAuthorization& OnSelectProxyAuthorization() const {
    return FOnSelectProxyAuthorization;
  }
  void SetOnSelectProxyAuthorization(TIdOnSelectAuthorization AValue) {
    FOnSelectProxyAuthorization = std::move(AValue);
  }
  const TIdOnAuthorization& OnAuthorization() const { return FOnAuthorization; }
  void SetOnAuthorization(TIdOnAuthorization AValue) { FOnAuthorization = std::move(AValue); }
  const TIdOnAuthorization& OnProxyAuthorization() const { return FOnProxyAuthorization; }
  void SetOnProxyAuthorization(TIdOnAuthorization AValue) {
    FOnProxyAuthorization = std::move(AValue);
  }

  // --- form bodies
  // The urlencoded body of a form Post; may rewrite AList in place.
  String JoinFormFields(TStrings* AList);
  // Percent-encodes the text after the first "=" of every line, in place.
  void EncodeFormValues(TStrings* AList);

  // --- steps of the request cycle that the protocol worker calls back
  using TCallState = httpdetail::TCallState;
  using TLinePlace = httpdetail::TLinePlace;
  // One status, header or chunk-size line into a line the caller keeps (its
  // storage is reused); counts its bytes into the head. APlace is a line
  // of the head (the value-initialised place) unless a chunked body's
  // framing says otherwise.
  void ReadProtocolLine(TCallState& ACall, String& VLine, TLinePlace APlace = TLinePlace{});
  // Closes the connection and raises when a head (or a trailer) has more
  // than AMaxLines lines (0 or below: the default) or more bytes than
  // allowed.
  void CheckHeadLimits(int ALineCount, int AMaxLines, const TCallState& ACall);
  void CheckHeadLimits(int ALineCount, int AMaxLines, const TCallState& ACall, TLinePlace APlace);
  void AddRequestCookies(TIdURI& AURI, TIdHTTPRequest& R);
  // Hands the cookies that a page's META tags declared (the meta record's
  // lines from AFirstNewLine on) to the cookie store.
  void StoreMetaCookies(int AFirstNewLine);
  bool IsHtmlContent(const TIdEntityHeaderInfo& AHeaders);
  // Whether the request's credentials may go to the current URL: they go
  // only to the origin they were given for.
  bool CredentialsAllowed() const;
  TIdHTTPNextStep FollowRedirectRule(TIdHTTPProtocol& AProtocol, int ACode,
                                     const TIdIgnoredCodes& AIgnoredCodes, TCallState& ACall);
  // ARetryAtOnce: new credentials are sent again in this call even without
  // hoInProcessAuth (the proxy tunnel, whose answer is no page).
  TIdHTTPNextStep AuthorizationRule(TIdHTTPProtocol& AProtocol, bool AProxy,
                                    const TIdIgnoredCodes& AIgnoredCodes, TCallState& ACall,
                                    bool ARetryAtOnce = false);

 protected:
  // --- the request cycle
  // Each counts its try in AuthRetries or AuthProxyRetries.
  virtual bool HandleAuthorization(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
  virtual bool HandleProxyAuthorization(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
  virtual bool HandleRedirect(String& VLocation, String& VMethod, int ARedirectCount);

  void SetUpComponent() override;
  ~TIdCustomHTTP() override;
  void BeforeDestruction() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void FireDisconnected() override;

  void ResolveRequestUrl(TIdHTTPRequest& R, const TCallState& ACall);
  void AdjustRequestHeaders(TIdHTTPRequest& R);
  TIdHTTPConnectionType ChooseConnectionTarget();
  void EnsureConnected(TIdHTTPResponse& AResponse, TCallState& ACall);
  // Hands the call's time and speed limits to the I/O handler (again after
  // a connect, which may have made a new one, and starts a new speed
  // window); ClearCallLimits takes them back when the call ends.
  void ApplyCallLimits(const TCallState& ACall);
  void ClearCallLimits();
  // Connect, within what is left of the call's time.
  void ConnectWithinLimit(const TCallState& ACall);
  void ConnectAndSend(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse, TCallState& ACall);
  void OpenProxyTunnel(TCallState& ACall);
  void StoreResponseCookies(const TIdHeaderNames& AResponseHeaders);
  TIdSSLIOHandlerSocketBase* SSLIOHandler();

  int FAuthRetries = 0;
  int FAuthProxyRetries = 0;
  TIdCookieManager* FCookieManager = nullptr;
  TIdZLibCompressorBase* FCompressor = nullptr;
  int64_t FMaxDecodedSize = int64_t{1} << 30;
  bool FDecodeBrotliAndZstd = false;
  bool FFreeCookieManager = false;
  int FMaxAuthRetries = 3;
  int FMaxHeaderLines = IdHTTPDefaultMaxHeaderLines;
  int FCallTimeout = 0;
  int64_t FLowSpeedLimit = 0;
  int FLowSpeedTime = 0;
  bool FAllowCookies = true;
  TIdAuthenticationManager* FAuthenticationManager = nullptr;
  TIdHTTPProtocolVersion FProtocolVersion = pv1_1;
  int FRedirectCount = 0;
  int FRedirectMax = 15;
  bool FHandleRedirects = false;
  TIdHTTPOptions FOptions{hoForceEncodeParams};
  std::unique_ptr<TIdURI> FURI;
  std::unique_ptr<TIdHTTPProtocol> FHTTPProto;
  std::unique_ptr<TIdMetaHTTPEquiv> FMetaHTTPEquiv;
  std::unique_ptr<TIdProxyConnectionInfo> FProxyParameters;
  TIdHTTPOnHeadersAvailable FOnHeadersAvailable;
  TIdHTTPOnRedirectEvent FOnRedirect;
  TIdOnSelectAuthorization FOnSelectAuthorization;
  TIdOnSelectAuthorization FOnSelectProxyAuthorization;
  TIdOnAuthorization FOnAuthorization;
  TIdOnAuthorization FOnProxyAuthorization;

 private:
  struct TOrigin {
    String Scheme;
    String Host;
    String Port;
    bool operator==(const TOrigin&) const = default;
  };
  struct TChallengeSide;
  TOrigin CurrentOrigin() const;
  bool IsCurrentOrigin(const TOrigin& AOrigin) const;
  // Binds the request's credentials to the origin of the URL the program
  // gave this call; the Authorization line goes only to that origin.
  // Credentials a handler gave stay with the origin (or proxy) that asked.
  void BindCredentials();
  // Drops the credentials a handler gave for another origin; the current
  // one starts with none.
  void ReleaseAnsweredCredentials();
  bool MayResend(const TCallState& ACall);
  void ForgetProxyAnswerElsewhere();
  String ProxyKey() const;
  StringView MergeAbsoluteReference(TIdHTTPRequest& R, const httpdetail::TUriReference& ARef,
                                    const TCallState& ACall);
  void SetTargetPath(StringView APath);
  template <class F>
  String TextResult(F&& AStreamOperation);
  void PostStream(const String& AURL, TStream* ASource, TStream* AResponseContent);
  void SendAndReadHead(TCallState& ACall);
  void ReadStatusLine(TCallState& ACall, String& VStatus);
  void CloseUnlessReusable(const TCallState& ACall);
  bool KeepConnection(TIdHTTPResponse& AResponse, const TCallState& ACall);
  // The one answer loop behind HandleAuthorization and
  // HandleProxyAuthorization.
  bool AnswerChallenge(const TChallengeSide& ASide);
  void HandCookiesToStore(std::vector<String>& ACookies, const std::vector<String>& ACookies2);
  String TunnelTarget() const;
  // A host as it appears in "Host" and request targets (IPv6 in brackets).
  static String HostText(const String& AHost);

  // --- what outlives a call: facts about the connection and the credentials
  // The origin the current credentials belong to.
  TOrigin FCredentialOrigin;
  bool FCredentialsBound = false;
  // Credentials an OnAuthorization (OnProxyAuthorization) handler gave, as
  // long as they are the ones held: they belong to FCredentialOrigin (the
  // proxy FProxyAnswerFor) and go nowhere else.
  struct TAnswered {
    bool Active = false;
    String Username;
    String Password;
    bool Holds(const String& AUsername, const String& APassword) const {
      return Active && AUsername == Username && APassword == Password;
    }
  };
  TAnswered FAnswered;
  TAnswered FProxyAnswered;
  String FProxyAnswerFor;
  // An answer to a challenge is ready and has not gone out yet: closing
  // the connection before it does must not drop it.
  bool FAuthAnswerPending = false;
  // "scheme://host:port" of the origin the open connection tunnels to, or
  // empty when it is no tunnel.
  String FTunnelOrigin;
  // The last URL resolved, split and parsed, for the next call to reuse.
  std::unique_ptr<httpdetail::TUrlMemo> FUrlMemo;
  // The status line being read; kept so that its storage is reused.
  String FStatusLine;
};

// The component a program places; publishes the client's settings.
class WIREBENCH_EXPORT TIdHTTP : public TIdCustomHTTP {
 public:
  using TIdCustomHTTP::TIdCustomHTTP;
};

}  // namespace wb
