/*
 * Implements the Basic scheme, a locked registry that maps scheme names to factory functions, a
 * parser for WWW-Authenticate and Proxy-Authenticate values, and the Base64 encoder that Basic
 * uses. A client looks up a class with FindAuthClass by a challenge's scheme name and makes an
 * object. It then calls Next until that returns wnDoRequest or wnFail, and sends Authentication()
 * as the header value. ParseAuthChallenges turns the stored challenge lines into TIdAuthChallenge
 * records that schemes such as Digest choose from.
 */
#include "http/IdAuthentication.h"

#include <map>
#include <mutex>

#include "http/IdAuthenticationDigest.h"
#include "platform/AsciiText.h"

namespace wb {

TIdAuthentication::TIdAuthentication() : FAuthParams(QuoteHTTP) {}

TIdAuthentication::~TIdAuthentication() = default;

void TIdAuthentication::Reset() {
  // Overrides of Reset call this first, so the step count is back at zero before they clear their
  // own state.
  FCurrentStep = 0;
}

// Does nothing, because Basic sends the same credentials with every request; only schemes that
// sign each request override it.
void TIdAuthentication::PrepareRequest(const String&, const String&, TStream*) {}

String TIdBasicAuthentication::Authentication() {
  const std::string credentials = ToUtf8(Username() + u":" + Password());
  return u"Basic " + EncodeBase64(TBytes(credentials.begin(), credentials.end()));
}

TIdAuthWhatsNext TIdBasicAuthentication::Next() {
  // Only when both are empty are there no credentials; a user name with an empty password goes
  // ahead as is.
  if (Username().empty() && Password().empty()) {
    if (FAskedProgram) return wnFail;
    FAskedProgram = true;
    return wnAskTheProgram;
  }
  // Setting the step to Steps() marks the one-step exchange as finished for callers that compare
  // CurrentStep with Steps.
  FCurrentStep = Steps();
  return wnDoRequest;
}

void TIdBasicAuthentication::Reset() {
  TIdAuthentication::Reset();
  FAskedProgram = false;
}

namespace {

// Scheme names are ASCII tokens; keys are stored upper-cased so that lookup
// ignores case without depending on the user's locale.
class AuthRegistry {
 public:
  // The built-in keys are written upper-case by hand so that they match what AsciiUpperText gives
  // for lookups.
  AuthRegistry() {
    FClasses[u"BASIC"] = &CreateAuthentication<TIdBasicAuthentication>;
    FClasses[u"DIGEST"] = &CreateAuthentication<TIdDigestAuthentication>;
  }

  void Register(const String& AName, TIdAuthenticationClass AClass) {
    std::lock_guard lock(FLock);
    // Assignment replaces any class already stored, so registering "basic" overrides the built-in
    // Basic.
    FClasses[AsciiUpperText(AName)] = AClass;
  }
  void Unregister(const String& AName) {
    std::lock_guard lock(FLock);
    FClasses.erase(AsciiUpperText(AName));
  }
  TIdAuthenticationClass Find(const String& AName) {
    std::lock_guard lock(FLock);
    const auto it = FClasses.find(AsciiUpperText(AName));
    return it == FClasses.end() ? nullptr : it->second;
  }

 private:
  std::mutex FLock;
  std::map<String, TIdAuthenticationClass> FClasses;
};

AuthRegistry& Registry() {
  // C++ initialises a function-local static once and thread-safely on first use, so callers during
  // start-up of other files find it ready.
  static AuthRegistry registry;
  return registry;
}

}  // namespace

// --- challenges ------------------------------------------------------------------

String TIdAuthChallenge::Param(StringView AName) const {
  for (const TIdAuthParam& param : Params) {
    if (SameAsciiNoCase(param.Name, AName)) return param.Value;
  }
  // An absent parameter and one given an empty value both give empty here; HasParam tells them
  // apart.
  return String();
}

bool TIdAuthChallenge::HasParam(StringView AName) const {
  for (const TIdAuthParam& param : Params) {
    if (SameAsciiNoCase(param.Name, AName)) return true;
  }
  return false;
}

namespace {

// tchar of RFC 7230, 3.2.6.
bool IsTokenChar(Char c) {
  // Controls, space, DEL and all non-ASCII units fail; the separator list then removes the
  // punctuation a token may not hold.
  if (c >= 0x7F || c <= u' ') return false;
  constexpr StringView kSeparators = u"\"(),/:;<=>?@[\\]{}";
  return kSeparators.find(c) == StringView::npos;
}

bool IsToken68Char(Char c) {
  // A letter is a unit whose ASCII upper and lower forms differ; the trailing '=' padding is
  // counted by ReadToken68, not here.
  return (c < 0x80 && (IsAsciiDigit(c) || AsciiUpper(c) != AsciiLower(c))) || c == u'-' ||
         c == u'.' || c == u'_' || c == u'~' || c == u'+' || c == u'/';
}

class ChallengeScanner {
 public:
  explicit ChallengeScanner(StringView AText) : FText(AText) {}

  std::vector<TIdAuthChallenge> All() {
    std::vector<TIdAuthChallenge> out;
    for (;;) {
      SkipSpaceAndCommas();
      if (AtEnd()) break;
      TIdAuthChallenge challenge;
      challenge.Scheme = Token();
      // A scheme must be followed by the end, a comma or whitespace; anything else, such as a
      // quote right after the name, drops the stretch up to the next comma.
      if (challenge.Scheme.empty() || !(AtEnd() || Peek() == u',' || IsSpaceOrTab(Peek()))) {
        SkipPastComma();
        continue;
      }
      SkipSpace();
      // On failure ReadToken68 leaves the position unchanged, so the same text is read again as
      // parameters.
      if (!ReadToken68(challenge.Token68)) ReadParams(challenge.Params);
      out.push_back(std::move(challenge));
    }
    return out;
  }

 private:
  bool AtEnd() const { return FPos >= FText.size(); }
  Char Peek() const { return FText[FPos]; }

  void SkipSpace() {
    while (!AtEnd() && IsSpaceOrTab(Peek())) ++FPos;
  }
  void SkipSpaceAndCommas() {
    while (!AtEnd() && (IsSpaceOrTab(Peek()) || Peek() == u',')) ++FPos;
  }
  // Past the next comma outside a quoted string, or to the end.
  void SkipPastComma() {
    while (!AtEnd() && Peek() != u',') {
      if (Peek() == u'"') {
        // Commas inside a quoted string do not stop the skip, so a value such as "a,b" is passed
        // over whole.
        QuotedString();
      } else {
        ++FPos;
      }
    }
  }

  String Token() {
    const size_t start = FPos;
    while (!AtEnd() && IsTokenChar(Peek())) ++FPos;
    return String(FText.substr(start, FPos - start));
  }

  // A token68 stands alone: after it only the end or a comma may follow.
  bool ReadToken68(String& VToken68) {
    size_t end = FPos;
    while (end < FText.size() && IsToken68Char(FText[end])) ++end;
    if (end == FPos) return false;
    while (end < FText.size() && FText[end] == u'=') ++end;
    size_t after = end;
    while (after < FText.size() && IsSpaceOrTab(FText[after])) ++after;
    // For "realm=x" the run "realm" and its '=' are taken, but 'x' follows, so this fails and
    // ReadParams reads it; for "abc==, Basic" the token68 is "abc==".
    if (after < FText.size() && FText[after] != u',') return false;
    VToken68 = String(FText.substr(FPos, end - FPos));
    FPos = after;
    return true;
  }

  // Unquotes a quoted string starting at the opening quote; an unclosed one
  // runs to the end.
  String QuotedString() {
    String value;
    ++FPos;
    while (!AtEnd() && Peek() != u'"') {
      // A backslash makes the next character literal; a backslash that is the last character is
      // kept as is.
      if (Peek() == u'\\' && FPos + 1 < FText.size()) ++FPos;
      value += Peek();
      ++FPos;
    }
    if (!AtEnd()) ++FPos;
    return value;
  }

  // Parameters up to the end or up to a token that is not followed by "="
  // (the next challenge's scheme, left unread).
  void ReadParams(std::vector<TIdAuthParam>& VParams) {
    for (;;) {
      SkipSpaceAndCommas();
      if (AtEnd()) return;
      const size_t start = FPos;
      TIdAuthParam param;
      param.Name = Token();
      if (param.Name.empty()) {
        SkipPastComma();
        continue;
      }
      SkipSpace();
      // Rewinding leaves this token for All, which reads it as the next scheme; in `Digest
      // realm="a", Basic realm="b"` this is how Basic starts a second challenge.
      if (AtEnd() || Peek() != u'=') {
        FPos = start;
        return;
      }
      ++FPos;
      SkipSpace();
      param.Value = !AtEnd() && Peek() == u'"' ? QuotedString() : Token();
      VParams.push_back(std::move(param));
      SkipSpace();
      // Anything after a value other than a comma, such as a second word, is dropped up to the
      // next comma.
      if (!AtEnd() && Peek() != u',') SkipPastComma();
    }
  }

  StringView FText;
  size_t FPos = 0;
};

}  // namespace

std::vector<TIdAuthChallenge> ParseAuthChallenges(StringView AValue) {
  return ChallengeScanner(AValue).All();
}

std::vector<TIdAuthChallenge> ParseAuthChallenges(const TIdHeaderList& ALines) {
  std::vector<TIdAuthChallenge> out;
  for (int i = 0; i < ALines.Count(); ++i) {
    std::vector<TIdAuthChallenge> line = ParseAuthChallenges(ALines.Get(i));
    std::move(line.begin(), line.end(), std::back_inserter(out));
  }
  return out;
}

void RegisterAuthenticationMethod(const String& AMethodName, TIdAuthenticationClass AClass) {
  if (AClass == nullptr) {
    Registry().Unregister(AMethodName);
  } else {
    Registry().Register(AMethodName, AClass);
  }
}

void UnregisterAuthenticationMethod(const String& AMethodName) {
  Registry().Unregister(AMethodName);
}

TIdAuthenticationClass FindAuthClass(const String& AAuthName) {
  return Registry().Find(AAuthName);
}

String EncodeBase64(const TBytes& ABytes) {
  static constexpr char16_t kAlphabet[] =
      u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  String out;
  // Four characters for each started group of three bytes: 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve((ABytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < ABytes.size(); i += 3) {
    const uint32_t n = (ABytes[i] << 16) | (ABytes[i + 1] << 8) | ABytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = ABytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero. For 5 bytes the loop takes 3, and the remaining 2 give three
    // characters and one '='; a single byte left gives two characters and "==".
    const uint32_t n = (ABytes[i] << 16) | (rest == 2 ? ABytes[i + 1] << 8 : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : u'=';
    out += u'=';
  }
  return out;
}

}  // namespace wb
