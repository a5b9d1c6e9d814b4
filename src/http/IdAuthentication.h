// Authentication schemes answering a server's or a proxy's challenge, and the
// registry that finds a scheme class by the name a challenge starts with.
//
// Only the Basic scheme is built in. Credentials live in the object's Params
// ("Username", "Password"); they are never logged, and no message that an
// authentication object raises quotes them.
#pragma once

#include <memory>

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
  // Goes ahead when there are credentials; without any it asks the program
  // once and then gives up, so a caller that loops on Next always ends.
  TIdAuthWhatsNext Next() override;
  void Reset() override;

 private:
  bool FAskedProgram = false;
};

// The registry of schemes by name (compared without regard to ASCII case).
// "Basic" is registered from the start. Registering a name again replaces
// its class.
WIREBENCH_EXPORT void RegisterAuthenticationMethod(const String& AMethodName,
                                                   TIdAuthenticationClass AClass);
WIREBENCH_EXPORT void UnregisterAuthenticationMethod(const String& AMethodName);
// The class registered for a scheme name, or null.
WIREBENCH_EXPORT TIdAuthenticationClass FindAuthClass(const String& AAuthName);

// Base64 (standard alphabet, with padding) of ABytes.
WIREBENCH_EXPORT String EncodeBase64(const TBytes& ABytes);

}  // namespace wb
