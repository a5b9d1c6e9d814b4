// URLs split into their parts, put back together, resolved against a base
// path, and percent-encoded or decoded.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "net/IdStackIPVersion.h"
#include "platform/Types.h"

namespace wb {

class TEncoding;

enum TIdURIOptionalField { ofAuthInfo = 0, ofBookmark = 1 };

// A set over TIdURIOptionalField (bit n = field n).
class WIREBENCH_EXPORT TIdURIOptionalFields {
 public:
  constexpr TIdURIOptionalFields() = default;
  constexpr TIdURIOptionalFields(std::initializer_list<TIdURIOptionalField> AFields) {
    for (auto field : AFields) FBits |= Bit(field);
  }
  constexpr bool Contains(TIdURIOptionalField AField) const { return (FBits & Bit(AField)) != 0; }

 private:
  static constexpr uint8_t Bit(TIdURIOptionalField AField) {
    return static_cast<uint8_t>(1u << AField);
  }
  uint8_t FBits = 0;
};

class WIREBENCH_EXPORT TIdURI {
 public:
  TIdURI() = default;
  // Parses AURI as the URI write does when it is not empty.
  explicit TIdURI(const String& AURI);

  // The URL without user information and bookmark; as a side effect FURI
  // keeps the full form with both.
  String GetURI();
  // Parses the text into every field; all fields are reset first. Parsing
  // never fails. Text without a scheme is a relative reference; one that
  // starts with "//" carries a host (and leaves Protocol empty, for the base
  // to supply). A "://" after the first "/", "?" or "#" is not a scheme.
  // The last "@" of the authority ends the user information; a bracketed
  // host is an IPv6 literal and is stored without its brackets. A "?" after
  // a "#" in the last segment belongs to the bookmark.
  //
  // An authority that does not read one way only (a port that is not all
  // digits, a bracket anywhere but around a whole IPv6 address, a "#" in the
  // user information) is not split: user name, password and host come out
  // empty, so composing raises "Host field is empty" instead of naming some
  // other host, and Port keeps the authority as written, which is never a
  // port number. Composing a parsed URL and parsing the result gives the
  // same fields again (a default port aside, which is left out).
  void SetURI(const String& AValue);

  // Raises EIdURIException "Protocol field is empty" / "Host field is empty".
  // A host holding ":" (an IPv6 literal) is written in brackets; default
  // ports of http, https and ftp are left out.
  String GetFullURI(TIdURIOptionalFields AOptionalFields = {ofAuthInfo, ofBookmark});
  // Path + Document, then "?" + Params when there are any: the request target.
  String GetPathAndParams() const;
  // Appends the same to AOut.
  void AppendPathAndParams(String& AOut) const;

  // Backslashes become slashes, outside the scheme's "//" and before any
  // "?" or "#".
  static void NormalizePath(String& APath);

  // Percent-encoding and decoding; with no encoding given, UTF-8 is used.
  // URLDecode turns "%XX" into a byte and "%uXXXX" into a UTF-16 unit (an
  // escaped surrogate pair into one character), drops malformed escapes,
  // keeps "+" and characters that are already decoded, and decodes the bytes
  // with the encoding at the end (strict UTF-8 gives empty text for bytes
  // that are not UTF-8).
  static String URLDecode(const String& ASrc, TEncoding* AByteEncoding = nullptr);
  static String ParamsEncode(const String& ASrc, TEncoding* AByteEncoding = nullptr);
  static String PathEncode(const String& ASrc, TEncoding* AByteEncoding = nullptr);
  static String URLEncode(const String& ASrc, TEncoding* AByteEncoding = nullptr);

  const String& Bookmark() const { return FBookmark; }
  void SetBookmark(StringView AValue) { FBookmark.assign(AValue); }
  const String& Document() const { return FDocument; }
  void SetDocument(StringView AValue) { FDocument.assign(AValue); }
  const String& Host() const { return FHost; }
  void SetHost(StringView AValue) { FHost.assign(AValue); }
  const String& Password() const { return FPassword; }
  void SetPassword(StringView AValue) { FPassword.assign(AValue); }
  const String& Path() const { return Fpath; }
  void SetPath(StringView AValue) { Fpath.assign(AValue); }
  const String& Params() const { return FParams; }
  void SetParams(StringView AValue) { FParams.assign(AValue); }
  const String& Port() const { return FPort; }
  void SetPort(StringView AValue) { FPort.assign(AValue); }
  const String& Protocol() const { return FProtocol; }
  void SetProtocol(StringView AValue) { FProtocol.assign(AValue); }
  const String& Username() const { return FUserName; }
  void SetUsername(StringView AValue) { FUserName.assign(AValue); }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIdIPVersion AValue) { FIPVersion = AValue; }

 private:
  bool SplitOffQuery(String& s);
  void SplitDocument(const String& s, bool AHasQuery);
  void ParseAuthorityAndPath(String& s);
  bool ParseAuthority(String AAuthority);
  void ClearAuthority();

  String FDocument;
  String FProtocol;
  String FURI;
  String FPort;
  String Fpath;
  String FHost;
  String FBookmark;
  String FUserName;
  String FPassword;
  String FParams;
  TIdIPVersion FIPVersion = Id_IPv4;
};

// Resolves APath against ABasePath: "." segments are kept as they stand, ".."
// removes the segment before it but never climbs above the root, and runs of
// ADelim collapse to one. An APath that starts with ADelim stands alone.
WIREBENCH_EXPORT String ResolvePath(const String& ABasePath, const String& APath,
                                    const String& ADelim = u"/");

}  // namespace wb
