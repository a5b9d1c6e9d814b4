// Typed views of an HTTP message's header block.
//
// Each record keeps its raw lines in RawHeaders and offers the well-known
// headers as typed properties. SetHeaders rebuilds RawHeaders from the
// properties (the lines of a request, in a fixed order); ParseRawHeaders fills
// the properties from RawHeaders (after a response's header block was read).
//
// Lines that go on the wire never carry CR, LF or NUL inside a name or a
// value: SetHeaders raises EIdException instead of writing such a line, so a
// value taken from a server, a cookie or a meta tag cannot add a header line.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "http/IdAuthentication.h"
#include "http/IdHeaderList.h"
#include "platform/Classes.h"
#include "platform/Types.h"

namespace wb {

// One byte range of a "Range" request header: "start-end", "start-" or
// "-suffix". Every position is -1 when unset.
class WIREBENCH_EXPORT TIdEntityRange {
 public:
  int64_t StartPos() const { return FStartPos; }
  void SetStartPos(int64_t AValue) { FStartPos = AValue; }
  int64_t EndPos() const { return FEndPos; }
  void SetEndPos(int64_t AValue) { FEndPos = AValue; }
  int64_t SuffixLength() const { return FSuffixLength; }
  void SetSuffixLength(int64_t AValue) { FSuffixLength = AValue; }

  // "0-499", "500-", "-200", or empty when nothing is set.
  String Text() const;
  // Reads the same forms; a number that is not a valid 32-bit integer gives
  // -1.
  void SetText(const String& AValue);

 private:
  int64_t FStartPos = -1;
  int64_t FEndPos = -1;
  int64_t FSuffixLength = -1;
};

// The ranges of a "Range" header and their unit.
class WIREBENCH_EXPORT TIdEntityRanges {
 public:
  TIdEntityRanges() = default;
  TIdEntityRanges(const TIdEntityRanges&) = delete;
  TIdEntityRanges& operator=(const TIdEntityRanges&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  TIdEntityRange& Items(int AIndex) { return *FItems.at(static_cast<size_t>(AIndex)); }
  const TIdEntityRange& Items(int AIndex) const { return *FItems.at(static_cast<size_t>(AIndex)); }
  TIdEntityRange& Add();
  void Delete(int AIndex);
  void Clear() { FItems.clear(); }

  // Copies the unit and every range (start, end and suffix length).
  void Assign(const TIdEntityRanges& ASource);

  const String& Units() const { return FUnits; }
  // Trimmed; an empty unit becomes "bytes".
  void SetUnits(const String& AValue);

  // 'bytes=0-499,500-,-200'; empty when no range has text.
  String Text() const;
  // Replaces every range with those of AValue; empty pieces are dropped.
  void SetText(const String& AValue);

 private:
  String FUnits = u"bytes";
  std::vector<std::unique_ptr<TIdEntityRange>> FItems;
};

// The headers that describe a message body, and the general headers.
class WIREBENCH_EXPORT TIdEntityHeaderInfo {
 public:
  TIdEntityHeaderInfo();
  TIdEntityHeaderInfo(const TIdEntityHeaderInfo&) = delete;
  TIdEntityHeaderInfo& operator=(const TIdEntityHeaderInfo&) = delete;
  virtual ~TIdEntityHeaderInfo();

  // Fills the typed fields from RawHeaders, in one walk of its lines.
  virtual void ParseRawHeaders();
  // The same, from the names of RawHeaders found by the caller, who files
  // them once for several readers of an unchanged list.
  void ParseRawHeaders(const TIdHeaderNames& ANames) { ParseFields(ANames); }
  virtual void SetHeaders();
  virtual void Clear();

  // Copies ASource onto this record by ASource's copy rule (AssignTo).
  void Assign(const TIdEntityHeaderInfo& ASource) { ASource.AssignTo(*this); }
  // Copies the raw lines and the entity fields, but not Connection,
  // CustomHeaders, Pragma, TransferEncoding or HasContentLength.
  virtual void AssignTo(TIdEntityHeaderInfo& ADest) const;

  const String& CacheControl() const { return FCacheControl; }
  void SetCacheControl(const String& AValue) { FCacheControl = AValue; }
  TIdHeaderList& RawHeaders() { return *FRawHeaders; }
  const TIdHeaderList& RawHeaders() const { return *FRawHeaders; }
  const String& CharSet() const { return FCharSet; }
  void SetCharSet(const String& AValue) { FCharSet = AValue; }
  const String& Connection() const { return FConnection; }
  void SetConnection(const String& AValue) { FConnection = AValue; }
  const String& ContentDisposition() const { return FContentDisposition; }
  void SetContentDisposition(const String& AValue) { FContentDisposition = AValue; }
  const String& ContentEncoding() const { return FContentEncoding; }
  void SetContentEncoding(const String& AValue) { FContentEncoding = AValue; }
  const String& ContentLanguage() const { return FContentLanguage; }
  void SetContentLanguage(const String& AValue) { FContentLanguage = AValue; }

  // -1 when unknown. The setter also sets HasContentLength to (AValue >= 0)
  // and clears ContentLengthInvalid.
  int64_t ContentLength() const { return FContentLength; }
  void SetContentLength(int64_t AValue);
  bool HasContentLength() const { return FHasContentLength; }
  // True when the last ParseRawHeaders met "Content-Length" values that
  // contradict each other (several different values, or a malformed one
  // among several). ContentLength is then -1 and HasContentLength false,
  // and a reader of the body must report an error instead of guessing the
  // body's end (it must neither read until the connection closes nor treat
  // it as a length).
  bool ContentLengthInvalid() const { return FContentLengthInvalid; }
  // True when the last ParseRawHeaders met one "Content-Length" value that
  // is not a length (not digits only, empty, beyond 2^63-1): it counts as
  // absent, so the body runs until the server closes, and the connection is
  // not kept.
  bool ContentLengthIgnored() const { return FContentLengthIgnored; }

  int64_t ContentRangeEnd() const { return FContentRangeEnd; }
  void SetContentRangeEnd(int64_t AValue) { FContentRangeEnd = AValue; }
  int64_t ContentRangeStart() const { return FContentRangeStart; }
  void SetContentRangeStart(int64_t AValue) { FContentRangeStart = AValue; }
  int64_t ContentRangeInstanceLength() const { return FContentRangeInstanceLength; }
  void SetContentRangeInstanceLength(int64_t AValue) { FContentRangeInstanceLength = AValue; }
  const String& ContentRangeUnits() const { return FContentRangeUnits; }
  void SetContentRangeUnits(const String& AValue) { FContentRangeUnits = AValue; }
  bool HasContentRange() const { return FContentRangeEnd >= 0; }
  bool HasContentRangeInstance() const { return FContentRangeInstanceLength >= 0; }

  // The media type and its parameters other than charset.
  const String& ContentType() const { return FContentType; }
  // Takes the charset parameter out of AValue into CharSet; a "text/" type
  // without one means "ISO-8859-1"; any other type leaves CharSet as it was.
  // An empty value empties both.
  void SetContentType(const String& AValue);
  const String& ContentVersion() const { return FContentVersion; }
  void SetContentVersion(const String& AValue) { FContentVersion = AValue; }

  // Lines appended as they are after the typed lines of SetHeaders.
  TIdHeaderList& CustomHeaders() { return *FCustomHeaders; }
  void SetCustomHeaders(const TIdHeaderList& AValue) { FCustomHeaders->Assign(AValue); }

  TDateTime Date() const { return FDate; }
  void SetDate(TDateTime AValue) { FDate = AValue; }
  TDateTime Expires() const { return FExpires; }
  void SetExpires(TDateTime AValue) { FExpires = AValue; }
  const String& ETag() const { return FETag; }
  void SetETag(const String& AValue) { FETag = AValue; }
  TDateTime LastModified() const { return FLastModified; }
  void SetLastModified(TDateTime AValue) { FLastModified = AValue; }
  const String& Pragma() const { return FPragma; }
  void SetPragma(const String& AValue) { FPragma = AValue; }
  const String& TransferEncoding() const { return FTransferEncoding; }
  void SetTransferEncoding(const String& AValue) { FTransferEncoding = AValue; }

 protected:
  // The lines SetHeaders writes into the emptied RawHeaders: the entity
  // lines and the custom lines here; a record with lines of its own adds
  // them.
  virtual void WriteHeaderLines();
  void WriteEntityHeaders();
  // Writes one typed line into RawHeaders (replacing a line of that name in
  // place) when AValue is not empty; raises for CR, LF or NUL.
  void WriteHeader(StringView AName, const String& AValue);
  // The same for a name given as a literal, measured when compiled.
  template <size_t N>
  void WriteHeader(const Char (&AName)[N], const String& AValue) {
    WriteHeader(StringView(AName, N - 1), AValue);
  }
  String CustomHeaderText() const;
  // The typed fields of this record and its bases, from the names of the
  // raw lines found once.
  virtual void ParseFields(const TIdHeaderNames& ANames);
  void ParseContentLength(const TIdHeaderNames& ANames);
  void ParseContentRange(const TIdHeaderNames& ANames);
  void ParseExpires(const TIdHeaderNames& ANames);
  // SetContentType for a value that need not be a String of its own.
  void SetContentTypeText(StringView AValue);

  String FCacheControl;
  std::unique_ptr<TIdHeaderList> FRawHeaders;
  String FCharSet;
  String FConnection;
  String FContentDisposition;
  String FContentEncoding;
  String FContentLanguage;
  int64_t FContentLength = -1;
  int64_t FContentRangeEnd = -1;
  int64_t FContentRangeStart = -1;
  int64_t FContentRangeInstanceLength = -1;
  String FContentRangeUnits;
  String FContentType;
  String FContentVersion;
  std::unique_ptr<TIdHeaderList> FCustomHeaders;
  TDateTime FDate = 0;
  TDateTime FExpires = 0;
  String FETag;
  TDateTime FLastModified = 0;
  String FPragma;
  bool FHasContentLength = false;
  String FTransferEncoding;
  bool FContentLengthInvalid = false;
  bool FContentLengthIgnored = false;
};

// The request-only headers. Its RawHeaders do not fold: every line, those
// added after SetHeaders (cookies, proxy credentials) included, goes out
// whole, since today's servers refuse folded request headers.
class WIREBENCH_EXPORT TIdRequestHeaderInfo : public TIdEntityHeaderInfo {
 public:
  TIdRequestHeaderInfo();
  ~TIdRequestHeaderInfo() override;

  void Clear() override;
  // Onto another request record: only the request settings (Accept...,
  // From, Username, Password, Referer, UserAgent, BasicAuthentication,
  // Ranges, MethodOverride). Onto any other record: the entity rule.
  void AssignTo(TIdEntityHeaderInfo& ADest) const override;

  const String& Accept() const { return FAccept; }
  void SetAccept(const String& AValue) { FAccept = AValue; }
  const String& AcceptCharSet() const { return FAcceptCharSet; }
  void SetAcceptCharSet(const String& AValue) { FAcceptCharSet = AValue; }
  const String& AcceptEncoding() const { return FAcceptEncoding; }
  void SetAcceptEncoding(const String& AValue) { FAcceptEncoding = AValue; }
  const String& AcceptLanguage() const { return FAcceptLanguage; }
  void SetAcceptLanguage(const String& AValue) { FAcceptLanguage = AValue; }
  bool BasicAuthentication() const { return FBasicByDefault; }
  void SetBasicAuthentication(bool AValue) { FBasicByDefault = AValue; }
  const String& Host() const { return FHost; }
  void SetHost(const String& AValue) { FHost = AValue; }
  const String& From() const { return FFrom; }
  void SetFrom(const String& AValue) { FFrom = AValue; }
  const String& Password() const { return FPassword; }
  void SetPassword(const String& AValue) { FPassword = AValue; }
  const String& Referer() const { return FReferer; }
  void SetReferer(const String& AValue) { FReferer = AValue; }
  const String& UserAgent() const { return FUserAgent; }
  void SetUserAgent(const String& AValue) { FUserAgent = AValue; }
  const String& Username() const { return FUserName; }
  void SetUsername(const String& AValue) { FUserName = AValue; }
  const String& ProxyConnection() const { return FProxyConnection; }
  void SetProxyConnection(const String& AValue) { FProxyConnection = AValue; }
  String Range() const { return FRanges->Text(); }
  void SetRange(const String& AValue) { FRanges->SetText(AValue); }
  TIdEntityRanges& Ranges() { return *FRanges; }
  const TIdEntityRanges& Ranges() const { return *FRanges; }
  void SetRanges(const TIdEntityRanges& AValue) { FRanges->Assign(AValue); }
  const String& MethodOverride() const { return FMethodOverride; }
  void SetMethodOverride(const String& AValue) { FMethodOverride = AValue; }
  // The record owns the object; setting another one frees the old one.
  TIdAuthentication* Authentication() const { return FAuthentication.get(); }
  void SetAuthentication(std::unique_ptr<TIdAuthentication> AValue) {
    FAuthentication = std::move(AValue);
  }

 protected:
  void ParseFields(const TIdHeaderNames& ANames) override;
  void WriteHeaderLines() override;
  void SetRequestHeaders();
  void WriteAuthorization();

  String FAccept;
  String FAcceptCharSet;
  String FAcceptEncoding;
  String FAcceptLanguage;
  String FFrom;
  String FPassword;
  String FReferer;
  String FUserAgent;
  String FUserName;
  String FHost;
  String FProxyConnection;
  std::unique_ptr<TIdEntityRanges> FRanges;
  bool FBasicByDefault = false;
  std::unique_ptr<TIdAuthentication> FAuthentication;
  String FMethodOverride;
};

// The response-only headers.
class WIREBENCH_EXPORT TIdResponseHeaderInfo : public TIdEntityHeaderInfo {
 public:
  TIdResponseHeaderInfo();
  ~TIdResponseHeaderInfo() override;

  void SetHeaders() override;
  void Clear() override;

  const String& AcceptRanges() const { return FAcceptRanges; }
  void SetAcceptRanges(const String& AValue) { FAcceptRanges = AValue; }
  const String& Location() const { return FLocation; }
  void SetLocation(const String& AValue) { FLocation = AValue; }
  const String& Server() const { return FServer; }
  void SetServer(const String& AValue) { FServer = AValue; }
  const String& ProxyConnection() const { return FProxyConnection; }
  void SetProxyConnection(const String& AValue) { FProxyConnection = AValue; }
  // Every "Proxy-Authenticate" / "WWW-Authenticate" value, one per line.
  TIdHeaderList& ProxyAuthenticate() { return *FProxyAuthenticate; }
  void SetProxyAuthenticate(const TIdHeaderList& AValue) { FProxyAuthenticate->Assign(AValue); }
  TIdHeaderList& WWWAuthenticate() { return *FWWWAuthenticate; }
  void SetWWWAuthenticate(const TIdHeaderList& AValue) { FWWWAuthenticate->Assign(AValue); }

 protected:
  void ParseFields(const TIdHeaderNames& ANames) override;
  String FAcceptRanges;
  String FLocation;
  String FServer;
  String FProxyConnection;
  std::unique_ptr<TIdHeaderList> FProxyAuthenticate;
  std::unique_ptr<TIdHeaderList> FWWWAuthenticate;
};

// The proxy settings, and the "Proxy-Authorization" line of requests that
// go to the proxy.
class WIREBENCH_EXPORT TIdProxyConnectionInfo {
 public:
  TIdProxyConnectionInfo();
  TIdProxyConnectionInfo(const TIdProxyConnectionInfo&) = delete;
  TIdProxyConnectionInfo& operator=(const TIdProxyConnectionInfo&) = delete;
  virtual ~TIdProxyConnectionInfo();

  // Empties server, user name and password and sets the port to 0; the
  // Basic flag and the authentication object stay.
  void Clear();
  // Copies server, port, user name, password and the Basic flag.
  void Assign(const TIdProxyConnectionInfo& ASource);

  // Writes "Proxy-Authorization" into AHeaders, but only when
  // ARequestGoesToProxy: a plain request sent through the proxy, or the
  // CONNECT request that opens a tunnel. A request sent to the origin server
  // (directly, or inside a tunnel) must pass false, so the proxy's
  // credentials never reach it. Nothing is written without a ProxyServer.
  void SetHeaders(TIdHeaderList& AHeaders, bool ARequestGoesToProxy);

  TIdAuthentication* Authentication() const { return FAuthentication.get(); }
  void SetAuthentication(std::unique_ptr<TIdAuthentication> AValue) {
    FAuthentication = std::move(AValue);
  }
  const String& ProxyPassword() const { return FPassword; }
  void SetProxyPassword(const String& AValue) { FPassword = AValue; }
  int32_t ProxyPort() const { return FPort; }
  // A different port drops the authentication object first.
  void SetProxyPort(int32_t AValue);
  const String& ProxyServer() const { return FServer; }
  // A server that differs (ignoring case) drops the authentication object.
  void SetProxyServer(const String& AValue);
  const String& ProxyUsername() const { return FUsername; }
  void SetProxyUsername(const String& AValue) { FUsername = AValue; }
  bool BasicAuthentication() const { return FBasicByDefault; }
  void SetBasicAuthentication(bool AValue) { FBasicByDefault = AValue; }

 protected:
  std::unique_ptr<TIdAuthentication> FAuthentication;
  String FPassword;
  int32_t FPort = 0;
  String FServer;
  String FUsername;
  bool FBasicByDefault = false;
};

// Header values declared by the META http-equiv tags of HTML pages. Lines
// found in earlier pages stay, and the first line of each name wins.
class WIREBENCH_EXPORT TIdMetaHTTPEquiv : public TIdEntityHeaderInfo {
 public:
  // Scans the whole stream from position 0 and, when RawHeaders then holds
  // any line, parses them into the typed fields.
  void ProcessMetaHTTPEquiv(TStream& AStream);
};

}  // namespace wb
