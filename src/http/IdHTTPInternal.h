// What the files of the HTTP client share and a program does not see: the
// state of one call, the names of the body rules, and small text helpers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "http/IdURI.h"
#include "platform/Types.h"

namespace wb {
class TIdHTTPResponse;
class TStream;
}  // namespace wb

namespace wb::httpdetail {

// Everything one call of PerformRequest learns on its way, made fresh on
// its stack and handed to the steps that read or change it. Facts that
// outlive the call (the tunnel's origin, the credential binding) and the
// published counters stay on the client.
struct TCallState {
  // Whether this pass is the first one of the call: user information from
  // the URL is taken only then; later passes follow Locations.
  bool FirstPass = true;
  // Whether the current pass went out on a connection kept from before (a
  // failure before any answer then retries once on a new one).
  bool ReusedConnection = false;
  // Whether the last response on the connection was read to its end; a
  // connection out of step is never reused.
  bool ResponseComplete = true;
  // Set when OnHeadersAvailable stopped the call: the connection closes.
  bool StoppedByHeaders = false;
  // Set while the proxy tunnel is opened: the proxy's answers are not pages
  // of the origin, so nothing in them reaches the origin's cookies or meta
  // record.
  bool InTunnel = false;
  // Bytes of the response head read so far (all its interim heads too).
  int64_t HeadBytes = 0;
  // When the call must have ended (the client's CallTimeout), if it has a
  // limit.
  std::optional<std::chrono::steady_clock::time_point> Deadline;
};

// How long to wait for a body that may not come, in milliseconds.
enum class TBodyWait : int {
  // The body is certainly there (or certainly absent by its framing): read
  // it without waiting first.
  Certain = -1,
  // A response that has no body by its status or method: whatever its
  // headers announce, nothing is read or waited for.
  Bodiless = 100,
  // A redirect being left behind: its body is drained so the connection
  // stays in step.
  RedirectDrain = 5000,
};

// How much of a body one step takes: at most Allowance bytes (-1: all of
// it) and, once the body has begun, at most DrainMs ms (-1: no time beyond
// the read time-outs). Past a bound the body is given up with its
// connection.
struct TBodyBounds {
  int64_t Allowance = -1;
  int DrainMs = -1;
};

// Whether the status or method rules out a body: HEAD, 1xx, 204 and 304
// answers have none, whatever "Content-Length" or chunking says.
enum class TBodyRule : bool { AsFramed = false, NoBody = true };

// How one body is read, handed down whole through every step of the read:
// how long to wait for it, whether it can exist, and the bounds of a body
// nobody keeps (none by default).
struct TBodyRead {
  TBodyWait Wait = TBodyWait::Certain;
  TBodyRule Rule = TBodyRule::AsFramed;
  TBodyBounds Bounds{};
};

// Where a protocol line belongs. A fault in a line of a chunked body's
// framing (a chunk size, the break after a chunk's data, a trailer line) is
// a fault of the body, reported as EIdHTTPMalformedBody.
enum class TLinePlace : bool { Head = false, ChunkFraming = true };
// ReadProtocolLine's default place, where only the declaration is seen.
static_assert(TLinePlace{} == TLinePlace::Head);

// Puts another stream in place of a response's ContentStream for one scope
// (a scratch stream, or none to drop the body) and puts the caller's stream
// back on every path.
class TContentStreamSwap {
 public:
  TContentStreamSwap(TIdHTTPResponse& AResponse, TStream* AReplacement);
  TContentStreamSwap(const TContentStreamSwap&) = delete;
  TContentStreamSwap& operator=(const TContentStreamSwap&) = delete;
  ~TContentStreamSwap();
  // The caller's stream, set aside while the swap lasts.
  TStream* Original() const { return FOriginal; }

 private:
  TIdHTTPResponse& FResponse;
  TStream* FOriginal;
};

// A decimal number of 1 to 5 digits in 1..65535, else -1.
int32_t ParsePortText(StringView AText);
// Characters outside printable ASCII (controls, space, DEL and everything
// above) percent-encoded as UTF-8; "%" and the rest left alone.
String EncodeRequestTarget(StringView AText);
// The same into out, which it replaces.
void EncodeRequestTarget(StringView AText, String& out);
// True when AText holds a character at or below the space, or one outside
// printable ASCII (a host name goes out as ASCII; anything else would be
// mangled on the wire).
bool HasUnsafeHostChar(StringView AText);

// A URI reference cut into the pieces the client's merge step needs
// (RFC 3986, 4.1): the fragment is gone (it never goes on the wire), a
// scheme is recognised only in its RFC form, and an authority only after a
// literal "//".
struct TUriReference {
  String Scheme;  // without its ":", empty when there is none
  bool HasAuthority = false;
  // With an authority: the whole reference without its fragment, for TIdURI
  // to split. Without one: the path, backslashes read as slashes.
  String Text;
  bool HasQuery = false;
  String Query;  // without its "?"
};
TUriReference SplitUriReference(StringView AText);
// remove_dot_segments of RFC 3986, 5.2.4.
String RemoveDotSegments(StringView APath);
// The target path of a path-only reference against a base that has an
// authority (RFC 3986, 5.2.2 and 5.2.3), dot segments removed.
String MergeReferencePath(StringView ABasePath, StringView ARefPath);
// A Location read as 8-bit text: bytes that form UTF-8 become the characters
// they encode; bytes that do not are percent-encoded as they are, so the
// request target carries exactly the bytes the server sent.
String LocationFromHeadText(StringView AText);

// The last URL a client split and the last reference with an authority it
// parsed, with what came of each: a client asked for the same URL again and
// again works it out once. Every result is a function of its text alone.
class TUrlMemo {
 public:
  const TUriReference& Split(const String& AUrl);
  // The parts of a reference with an authority, and its path (directory
  // and document) with dot segments removed.
  struct TParsed {
    TIdURI Parts;
    String Path;
  };
  const TParsed& Parse(const String& AText);
  // AURI's path and query as a request target, percent-encoded into
  // storage kept for the next call.
  const String& RequestTarget(const TIdURI& AURI);

 private:
  String FSplitText;
  TUriReference FSplit;
  String FParsedText;
  TParsed FParsed;
  String FTargetText;
  String FTarget;
};

}  // namespace wb::httpdetail
