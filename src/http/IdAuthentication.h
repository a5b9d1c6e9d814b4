// Authentication schemes answering a server's or a proxy's challenge, and the
// registry that finds a scheme class by the name a challenge starts with.
//
// Basic and Digest (IdAuthenticationDigest.h) are built in. Credentials live in the object's Params
// ("Username", "Password"); they are never logged, and no message that an
// authentication object raises quotes them.
#pragma once

#include <memory>
#include <vector>

#include "http/IdHeaderList.h"
#include "platform/Classes.h"
#include "platform/Types.h"

namespace wb {

// What the HTTP client should do after asking a scheme for its next step.
enum TIdAuthWhatsNext { wnAskTheProgram, wnDoRequest, wnFail };

class TIdAuthentication;

// The stand-in for a class reference: a function that makes an object of the
// scheme. Null means "no class".
using TIdAuthenticationClass = std::unique_ptr<TIdAuthentication> (*)();

template <class T>
std::unique_ptr<TIdAuthentication> CreateAuthentication() {
  return std::make_unique<T>();
}

class WIREBENCH_EXPORT TIdAuthentication {
 public:
  TIdAuthentication();
  TIdAuthentication(const TIdAuthentication&) = delete;
  TIdAuthentication& operator=(const TIdAuthentication&) = delete;
  virtual ~TIdAuthentication();

  // The value of the credentials header ("Authorization" or
  // "Proxy-Authorization"); empty when the scheme has nothing to send yet.
  virtual String Authentication() = 0;
  // Advances the scheme by one step of its exchange with the server.
  virtual TIdAuthWhatsNext Next() = 0;
  // Starts the exchange over.
  virtual void Reset();
  // The number of steps the scheme needs; CurrentStep equals it once the
  // scheme has run through all of them.
  virtual int Steps() const { return 1; }
  int CurrentStep() const { return FCurrentStep; }
  // Whether the scheme needs the connection kept between its steps.
  virtual bool KeepAlive() const { return false; }
  // The scheme's name as credentials start with it ("Basic", "Digest");
  // empty for a scheme that does not say.
  virtual String SchemeName() const { return String(); }
  // Called once for every request about to be sent with this object's
  // credentials: its method, its request target as written on the request
  // line, and its body (none for a request without one; the stream stays
  // the caller's and keeps its position). Schemes that sign each request
  // take them from here; Basic needs none of it.
  virtual void PrepareRequest(const String& AMethod, const String& AUri, TStream* ABody);

  // Name=Value settings of the scheme; "Username" and "Password" hold the
  // credentials. Values are kept exactly as given (not trimmed or folded).
  TStringList& Params() { return FParams; }
  const TStringList& Params() const { return FParams; }

  // The challenge lines the server sent (WWW-Authenticate or
  // Proxy-Authenticate values, one per line).
  TIdHeaderList& AuthParams() { return FAuthParams; }
  void SetAuthParams(const TIdHeaderList& AValue) { FAuthParams.Assign(AValue); }

  String Username() const { return FParams.Values(u"Username"); }
  void SetUsername(const String& AValue) { FParams.SetValue(u"Username", AValue); }
  String Password() const { return FParams.Values(u"Password"); }
  void SetPassword(const String& AValue) { FParams.SetValue(u"Password", AValue); }

 protected:
  int FCurrentStep = 0;

 private:
  TStringList FParams;
  TIdHeaderList FAuthParams;
};

// "Basic " followed by the Base64 form of the UTF-8 bytes of
// user name, ":" and password.
class WIREBENCH_EXPORT TIdBasicAuthentication : public TIdAuthentication {
 public:
  String Authentication() override;
  String SchemeName() const override { return u"Basic"; }
  // Goes ahead when there are credentials; without any it asks the program
  // once and then gives up, so a caller that loops on Next always ends.
  TIdAuthWhatsNext Next() override;
  void Reset() override;

 private:
  bool FAskedProgram = false;
};

// One challenge of a "WWW-Authenticate" or "Proxy-Authenticate" value
// (RFC 7235, 2.1): the scheme and either its token68 or its parameters,
// quoted values unquoted.
struct TIdAuthParam {
  String Name;
  String Value;
  bool operator==(const TIdAuthParam&) const = default;
};

struct TIdAuthChallenge {
  String Scheme;
  String Token68;
  std::vector<TIdAuthParam> Params;
  bool operator==(const TIdAuthChallenge&) const = default;

  // The first parameter of that name (ASCII case ignored); empty when absent.
  String Param(StringView AName) const;
  bool HasParam(StringView AName) const;
};

// Every challenge of one header value, in order. Several may share a value,
// separated by commas. Never raises: an unreadable stretch is skipped up to
// the next comma.
//   challenge  = auth-scheme [ 1*SP ( token68 / #auth-param ) ]
//   auth-param = token BWS "=" BWS ( token / quoted-string )
//   token68    = 1*( ALPHA / DIGIT / "-" / "." / "_" / "~" / "+" / "/" ) *"="
std::vector<TIdAuthChallenge> ParseAuthChallenges(StringView AValue);
// The challenges of every line, in order.
std::vector<TIdAuthChallenge> ParseAuthChallenges(const TIdHeaderList& ALines);

// The registry of schemes by name (compared without regard to ASCII case).
// "Basic" and "Digest" are registered from the start. Registering a name again replaces
// its class.
WIREBENCH_EXPORT void RegisterAuthenticationMethod(const String& AMethodName,
                                                   TIdAuthenticationClass AClass);
WIREBENCH_EXPORT void UnregisterAuthenticationMethod(const String& AMethodName);
// The class registered for a scheme name, or null.
WIREBENCH_EXPORT TIdAuthenticationClass FindAuthClass(const String& AAuthName);

// Base64 (standard alphabet, with padding) of ABytes.
WIREBENCH_EXPORT String EncodeBase64(const TBytes& ABytes);

}  // namespace wb
