/*
 * Implements the Digest scheme: it picks the strongest Digest challenge it can answer from the
 * stored challenge lines, keeps its nonce, realm, algorithm and qop, and builds the Authorization
 * value from them. A client calls Next after each refusal and PrepareRequest once per request,
 * then Authentication for the header. PrepareRequest raises the nonce count and draws a fresh
 * client nonce, and Authentication hashes with those values. Hashing goes through OpenSSL EVP
 * digests. EIdException is raised when a digest or random bytes cannot be had.
 */
#include "http/IdAuthenticationDigest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <string>

#include "core/IdExceptionCore.h"
#include "http/Messages.h"
#include "platform/AsciiText.h"
#include "platform/Classes.h"

namespace wb {

namespace {

struct MdContextFree {
  void operator()(EVP_MD_CTX* AContext) const { EVP_MD_CTX_free(AContext); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextFree>;

// Any value not listed falls to MD5, which is also what a challenge without an algorithm means.
const EVP_MD* DigestOf(TIdDigestAlgorithm AAlgorithm) {
  switch (AAlgorithm) {
    case TIdDigestAlgorithm::SHA256:
      return EVP_sha256();
    case TIdDigestAlgorithm::SHA512_256:
      return EVP_sha512_256();
    case TIdDigestAlgorithm::MD5:
      break;
  }
  return EVP_md5();
}

String LowerHex(const unsigned char* ABytes, size_t ASize) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  String hex;
  hex.reserve(ASize * 2);
  for (size_t i = 0; i < ASize; ++i) {
    hex += kHex[ABytes[i] >> 4];
    hex += kHex[ABytes[i] & 15];
  }
  return hex;
}

// Hashes what AFeed hands to its argument, as lower-case hex.
template <class Feed>
String HexDigest(TIdDigestAlgorithm AAlgorithm, Feed AFeed) {
  MdContext context(EVP_MD_CTX_new());
  // A missing context or an algorithm the OpenSSL build lacks raises the same error as a failed
  // final step.
  if (!context || EVP_DigestInit_ex(context.get(), DigestOf(AAlgorithm), nullptr) != 1) {
    throw EIdException(RSDigestHashUnavailable);
  }
  // AFeed may call the updater any number of times, which lets BodyHash stream a body in chunks
  // instead of joining it into one buffer.
  AFeed([&](const void* AData, size_t ASize) { EVP_DigestUpdate(context.get(), AData, ASize); });
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    throw EIdException(RSDigestHashUnavailable);
  }
  return LowerHex(digest, length);
}

struct AlgorithmName {
  StringView Name;
  TIdDigestAlgorithm Algorithm;
};

// Strongest last: a challenge's rank is its index + 1.
constexpr AlgorithmName kAlgorithms[] = {
    {u"MD5", TIdDigestAlgorithm::MD5},
    {u"SHA-256", TIdDigestAlgorithm::SHA256},
    {u"SHA-512-256", TIdDigestAlgorithm::SHA512_256},
};

// The algorithm a challenge names ("MD5" when it names none) and whether it
// is a "-sess" form; false for one this client does not know.
bool ReadAlgorithm(const TIdAuthChallenge& AChallenge, TIdDigestAlgorithm& VAlgorithm,
                   bool& VSession) {
  StringView name = u"MD5";
  const String given = AChallenge.Param(u"algorithm");
  // A parameter that is present but blank trims to empty, matches nothing and makes the challenge
  // unanswerable, unlike an absent one.
  if (AChallenge.HasParam(u"algorithm")) name = TrimSpaceTab(StringView(given));
  constexpr StringView kSess = u"-sess";
  VSession =
      name.size() > kSess.size() && SameAsciiNoCase(name.substr(name.size() - kSess.size()), kSess);
  if (VSession) name.remove_suffix(kSess.size());
  for (const AlgorithmName& known : kAlgorithms) {
    if (SameAsciiNoCase(name, known.Name)) {
      VAlgorithm = known.Algorithm;
      return true;
    }
  }
  return false;
}

// "auth" when the server takes it, else "auth-int"; empty when the
// challenge has no qop at all (RFC 2069 style); false when it offers only
// kinds this client does not know.
bool ReadQop(const TIdAuthChallenge& AChallenge, bool& VHasQop, String& VQop) {
  VHasQop = AChallenge.HasParam(u"qop");
  VQop.clear();
  if (!VHasQop) return true;
  const String offered = AChallenge.Param(u"qop");
  bool authInt = false;
  StringView rest = offered;
  // For example, "auth-int, auth" yields "auth" at its second item, "auth-int" alone yields
  // "auth-int", and an empty or unknown-only list returns false.
  while (!rest.empty()) {
    const size_t comma = rest.find(u',');
    const StringView item = TrimSpaceTab(rest.substr(0, comma));
    rest = comma == StringView::npos ? StringView() : rest.substr(comma + 1);
    if (SameAsciiNoCase(item, u"auth")) {
      VQop = u"auth";
      return true;
    }
    if (SameAsciiNoCase(item, u"auth-int")) authInt = true;
  }
  if (authInt) VQop = u"auth-int";
  return authInt;
}

// 0 for a challenge that cannot be answered, else how strong its
// algorithm is.
int Rank(const TIdAuthChallenge& AChallenge) {
  if (!SameAsciiNoCase(AChallenge.Scheme, u"Digest")) return 0;
  // Without a nonce no response can be computed, so such a challenge is never chosen.
  if (AChallenge.Param(u"nonce").empty()) return 0;
  TIdDigestAlgorithm algorithm;
  bool session = false;
  if (!ReadAlgorithm(AChallenge, algorithm, session)) return 0;
  bool hasQop = false;
  String qop;
  if (!ReadQop(AChallenge, hasQop, qop)) return 0;
  // The enum value plus one is the table index plus one, so SHA-512-256 outranks SHA-256, which
  // outranks MD5; session forms rank like their base.
  return static_cast<int>(algorithm) + 1;
}

bool IsTrue(const String& AValue) {
  return SameAsciiNoCase(TrimSpaceTab(StringView(AValue)), u"true");
}

String Quoted(StringView AValue) {
  String out = u"\"";
  for (Char c : AValue) {
    if (c == u'"' || c == u'\\') out += u'\\';
    out += c;
  }
  out += u'"';
  return out;
}

bool IsPrintableAscii(StringView AText) {
  for (Char c : AText) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// RFC 8187 ext-value: UTF-8, percent-encoded outside attr-char.
String ExtValue(StringView AText) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  constexpr std::string_view kAttrPunctuation = "!#$&+-.^_`|~";
  String out = u"UTF-8''";
  for (unsigned char c : ToUtf8(AText)) {
    // Each UTF-8 byte outside attr-char is written as %XX, so "é" becomes "%C3%A9" after the
    // "UTF-8''" prefix.
    const bool plain =
        c < 0x80 && (IsAsciiDigit(c) || AsciiUpper(c) != AsciiLower(c) ||
                     kAttrPunctuation.find(static_cast<char>(c)) != std::string_view::npos);
    if (plain) {
      out += static_cast<Char>(c);
    } else {
      out += u'%';
      out += static_cast<Char>(kHex[c >> 4]);
      out += static_cast<Char>(kHex[c & 15]);
    }
  }
  return out;
}

String NonceCountText(uint32_t ACount) {
  const unsigned char bytes[] = {
      static_cast<unsigned char>(ACount >> 24), static_cast<unsigned char>(ACount >> 16),
      static_cast<unsigned char>(ACount >> 8), static_cast<unsigned char>(ACount)};
  // Eight hex digits, most significant first: a count of 1 gives "00000001".
  return LowerHex(bytes, sizeof bytes);
}

std::string Joined(std::initializer_list<StringView> AParts) {
  std::string out;
  bool first = true;
  for (StringView part : AParts) {
    if (!first) out += ':';
    first = false;
    out += ToUtf8(part);
  }
  return out;
}

}  // namespace

String TIdDigestAuthentication::Hash(std::string_view AText) const {
  return HexDigest(FAlgorithm, [&](auto AUpdate) { AUpdate(AText.data(), AText.size()); });
}

// The entity body from its start to its end; the stream keeps its position.
String TIdDigestAuthentication::BodyHash() const {
  return HexDigest(FAlgorithm, [&](auto AUpdate) {
    if (!FBody) return;
    const int64_t position = FBody->Position();
    // Rewinds to hash the whole body, then restores the position so the caller can still send it
    // from where it was.
    FBody->SetPosition(0);
    char chunk[16384];
    for (int64_t got; (got = FBody->Read(chunk, sizeof chunk)) > 0;) {
      AUpdate(chunk, static_cast<size_t>(got));
    }
    FBody->SetPosition(position);
  });
}

String TIdDigestAuthentication::AlgorithmName() const {
  if (FNonce.empty()) return String();
  // The enum's value is used as the table index, so kAlgorithms must list the algorithms in the
  // enum's order.
  String name(kAlgorithms[static_cast<int>(FAlgorithm)].Name);
  if (FSession) name += u"-sess";
  return name;
}

String TIdDigestAuthentication::UsernameField() const {
  // With userhash the name is sent as the hash of "user:realm", so the plain name never appears.
  // Otherwise a printable ASCII name goes quoted, and any other name goes in the RFC 8187
  // username* form.
  if (FUserhash) return u"username=\"" + Hash(Joined({Username(), FRealm})) + u"\"";
  if (IsPrintableAscii(Username())) return u"username=" + Quoted(Username());
  return u"username*=" + ExtValue(Username());
}

String TIdDigestAuthentication::Response() const {
  const String nc = NonceCountText(FNonceCount);
  String ha1 = Hash(Joined({Username(), FRealm, Password()}));
  // For -sess forms HA1 is hashed again with the server and client nonces, so it changes with each
  // client nonce.
  if (FSession) ha1 = Hash(Joined({ha1, FNonce, FClientNonce}));
  // auth-int reads the stream recorded by PrepareRequest, so that stream must still be readable
  // when Authentication runs.
  const String ha2 = FQop == u"auth-int" ? Hash(Joined({FMethod, FUri, BodyHash()}))
                                         : Hash(Joined({FMethod, FUri}));
  // Without qop the RFC 2069 form leaves nc, cnonce and qop out of the hash.
  if (!FHasQop) return Hash(Joined({ha1, FNonce, ha2}));
  return Hash(Joined({ha1, FNonce, nc, FClientNonce, FQop, ha2}));
}

String TIdDigestAuthentication::Authentication() {
  if (FNonce.empty()) return String();
  String out = u"Digest " + UsernameField();
  out += u", realm=" + Quoted(FRealm);
  out += u", uri=" + Quoted(FUri);
  out += u", algorithm=" + AlgorithmName();
  out += u", nonce=" + Quoted(FNonce);
  if (FHasQop) out += u", nc=" + NonceCountText(FNonceCount);
  // A -sess form needs cnonce even without qop, because HA1 is built from it.
  if (FHasQop || FSession) out += u", cnonce=" + Quoted(FClientNonce);
  if (FHasQop) out += u", qop=" + FQop;
  out += u", response=\"" + Response() + u"\"";
  if (!FOpaque.empty()) out += u", opaque=" + Quoted(FOpaque);
  if (FUserhash) out += u", userhash=true";
  return out;
}

void TIdDigestAuthentication::PrepareRequest(const String& AMethod, const String& AUri,
                                             TStream* ABody) {
  FMethod = AMethod;
  FUri = AUri;
  FBody = ABody;
  // Method, target and body are recorded even before a challenge. The counters only move once a
  // nonce is known, so each answer carries the next nc and a fresh cnonce.
  if (FNonce.empty()) return;
  ++FNonceCount;
  ++FSentWithNonce;
  FClientNonce = NewClientNonce();
  FCurrentStep = Steps();
}

String TIdDigestAuthentication::NewClientNonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw EIdException(RSDigestNoRandom);
  return LowerHex(bytes, sizeof bytes);
}

bool TIdDigestAuthentication::TakeChallenge(const TIdAuthChallenge& AChallenge) {
  if (!ReadAlgorithm(AChallenge, FAlgorithm, FSession)) return false;
  if (!ReadQop(AChallenge, FHasQop, FQop)) return false;
  const String nonce = AChallenge.Param(u"nonce");
  // A repeated nonce keeps its counters, so nc goes on rising; a new one makes the next request
  // send nc 1.
  if (nonce != FNonce) {
    FNonce = nonce;
    FNonceCount = 0;
    FSentWithNonce = 0;
  }
  FRealm = AChallenge.Param(u"realm");
  FOpaque = AChallenge.Param(u"opaque");
  FUserhash = IsTrue(AChallenge.Param(u"userhash"));
  return true;
}

TIdAuthWhatsNext TIdDigestAuthentication::Next() {
  if (Username().empty() && Password().empty()) {
    if (FAskedProgram) return wnFail;
    FAskedProgram = true;
    return wnAskTheProgram;
  }
  const std::vector<TIdAuthChallenge> challenges = ParseAuthChallenges(AuthParams());
  const TIdAuthChallenge* best = nullptr;
  int bestRank = 0;
  for (const TIdAuthChallenge& challenge : challenges) {
    const int rank = Rank(challenge);
    // Only a strictly higher rank replaces the best, so among equals the earliest challenge wins.
    if (rank > bestRank) {
      best = &challenge;
      bestRank = rank;
    }
  }
  if (!best) return wnFail;
  bool renewed = false;
  // Suppose nonce A was taken and one request went out and was refused. If the refusal repeats A,
  // Next returns wnFail. If it carries a new nonce B with stale=true, or comes after more than one
  // request with A, B is taken as a renewal. When the first request with B is refused as well, the
  // renewal check fails.
  if (FSentWithNonce > 0) {
    // An answer went out with FNonce and came back refused.
    const bool newNonce = best->Param(u"nonce") != FNonce;
    const bool ranOut = newNonce && (IsTrue(best->Param(u"stale")) || FSentWithNonce > 1);
    if (!ranOut) return wnFail;
    if (FRenewedNonce && FSentWithNonce == 1) return wnFail;
    renewed = true;
  }
  if (!TakeChallenge(*best)) return wnFail;
  FRenewedNonce = renewed;
  return wnDoRequest;
}

void TIdDigestAuthentication::Reset() {
  TIdAuthentication::Reset();
  FRealm.clear();
  FNonce.clear();
  FOpaque.clear();
  FQop.clear();
  FHasQop = false;
  FSession = false;
  FUserhash = false;
  FClientNonce.clear();
  FNonceCount = 0;
  FSentWithNonce = 0;
  FRenewedNonce = false;
  FAskedProgram = false;
}

}  // namespace wb
