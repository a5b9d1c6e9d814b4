#include "http/IdAuthentication.h"

#include <map>
#include <mutex>

#include "platform/AsciiText.h"

namespace wb {

TIdAuthentication::TIdAuthentication() : FAuthParams(QuoteHTTP) {}

TIdAuthentication::~TIdAuthentication() = default;

void TIdAuthentication::Reset() {
  FCurrentStep = 0;
}

String TIdBasicAuthentication::Authentication() {
  const std::string credentials = ToUtf8(Username() + u":" + Password());
  return u"Basic " + EncodeBase64(TBytes(credentials.begin(), credentials.end()));
}

TIdAuthWhatsNext TIdBasicAuthentication::Next() {
  if (Username().empty() && Password().empty()) {
    if (FAskedProgram) return wnFail;
    FAskedProgram = true;
    return wnAskTheProgram;
  }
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
  AuthRegistry() { FClasses[u"BASIC"] = &CreateAuthentication<TIdBasicAuthentication>; }

  void Register(const String& AName, TIdAuthenticationClass AClass) {
    std::lock_guard lock(FLock);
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
  static AuthRegistry registry;
  return registry;
}

}  // namespace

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
    const uint32_t n = (ABytes[i] << 16) | (rest == 2 ? ABytes[i + 1] << 8 : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : u'=';
    out += u'=';
  }
  return out;
}

}  // namespace wb
