// Arbitrary WWW-Authenticate values through the challenge parser and the
// Digest scheme: parsing never raises or loops; what it read, written back
// in canonical form (every value quoted), reads back the same; and the
// Digest scheme either declines the challenges or answers with a Digest
// line that names the nonce it took.
#include <cstddef>
#include <cstdint>

#include "FuzzText.h"
#include "http/IdAuthenticationDigest.h"

namespace {

using wb::fuzz::Check;
using wb::fuzz::TextOf;

using wb::String;
using wb::TIdAuthChallenge;

String Quoted(const String& AValue) {
  String out = u"\"";
  for (char16_t c : AValue) {
    if (c == u'"' || c == u'\\') out += u'\\';
    out += c;
  }
  return out + u"\"";
}

String Canonical(const std::vector<TIdAuthChallenge>& AChallenges) {
  String out;
  for (const TIdAuthChallenge& challenge : AChallenges) {
    if (!out.empty()) out += u", ";
    out += challenge.Scheme;
    if (!challenge.Token68.empty()) out += u" " + challenge.Token68;
    for (size_t i = 0; i < challenge.Params.size(); ++i) {
      out += i == 0 ? u" " : u", ";
      out += challenge.Params[i].Name + u"=" + Quoted(challenge.Params[i].Value);
    }
  }
  return out;
}

void CheckDigest(const String& AText) {
  wb::TIdDigestAuthentication digest;
  digest.SetUsername(u"ann");
  digest.SetPassword(u"pw");
  wb::TIdHeaderList lines(wb::QuoteHTTP);
  lines.Add(AText);
  digest.SetAuthParams(lines);
  if (digest.Next() != wb::wnDoRequest) return;
  digest.PrepareRequest(u"GET", u"/", nullptr);
  const String answer = digest.Authentication();
  const std::vector<TIdAuthChallenge> back = wb::ParseAuthChallenges(answer);
  Check(back.size() == 1 && back[0].Scheme == u"Digest");
  Check(back[0].Param(u"nonce") == digest.Nonce() && !digest.Nonce().empty());
  Check(back[0].Param(u"response").size() >= 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String text = TextOf(data, size);
  const std::vector<TIdAuthChallenge> parsed = wb::ParseAuthChallenges(text);
  for (const TIdAuthChallenge& challenge : parsed) {
    Check(!challenge.Scheme.empty());
    Check(challenge.Token68.empty() || challenge.Params.empty());
  }
  Check(wb::ParseAuthChallenges(Canonical(parsed)) == parsed);
  CheckDigest(text);
  return 0;
}
