// HTTP Digest access authentication (RFC 7616, and the RFC 2617 forms a
// server may still send): MD5, SHA-256 and SHA-512/256, each also in its
// "-sess" form; qop "auth", or "auth-int" when that is all the server
// takes; "opaque" echoed; "userhash". Hashes come from OpenSSL's EVP.
//
// One object answers one server (or one proxy). It keeps the server's
// nonce and counts the requests it signs with it; each request gets a
// fresh client nonce. Among several Digest challenges it takes the one with
// the strongest algorithm it knows.
//
// A 401 (or 407) that comes back:
//   - right after the first answer with a nonce, without "stale=true":
//     the credentials were refused, and the object gives up;
//   - with "stale=true", or with a new nonce after the old one had been
//     accepted before: the credentials were right but the nonce had run
//     out; the object answers once more with the new nonce.
#pragma once

#include <cstdint>

#include "http/IdAuthentication.h"

namespace wb {

enum class TIdDigestAlgorithm { MD5, SHA256, SHA512_256 };

class TIdDigestAuthentication : public TIdAuthentication {
 public:
  String Authentication() override;
  TIdAuthWhatsNext Next() override;
  void Reset() override;
  String SchemeName() const override { return u"Digest"; }
  void PrepareRequest(const String& AMethod, const String& AUri, TStream* ABody) override;

  // What the challenge being answered chose, as written in the answer
  // ("SHA-256-sess", "auth"); empty before a challenge was taken.
  String AlgorithmName() const;
  const String& Qop() const { return FQop; }
  const String& Nonce() const { return FNonce; }
  uint32_t NonceCount() const { return FNonceCount; }

 protected:
  // A fresh client nonce for each request.
  virtual String NewClientNonce();

 private:
  bool TakeChallenge(const TIdAuthChallenge& AChallenge);
  String Response() const;
  String Hash(std::string_view AText) const;
  String BodyHash() const;
  String UsernameField() const;

  // The challenge being answered.
  String FRealm;
  String FNonce;
  String FOpaque;
  TIdDigestAlgorithm FAlgorithm = TIdDigestAlgorithm::MD5;
  bool FSession = false;
  bool FHasQop = false;
  String FQop;
  bool FUserhash = false;
  // The request being signed.
  String FMethod;
  String FUri;
  TStream* FBody = nullptr;
  String FClientNonce;
  uint32_t FNonceCount = 0;
  // Requests signed with FNonce since it was taken.
  uint32_t FSentWithNonce = 0;
  // FNonce replaced one that ran out; a second such turn is a refusal.
  bool FRenewedNonce = false;
  bool FAskedProgram = false;
};

}  // namespace wb
