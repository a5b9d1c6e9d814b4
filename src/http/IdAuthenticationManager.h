// Receives the authentications that an HTTP client finished, so that a
// program can see which sites it logged in to and as whom. Credentials are
// not kept: only the URL (without user information), the scheme's class and
// the user name.
#pragma once

#include <vector>

#include "http/IdAuthentication.h"
#include "net/IdBaseComponent.h"
#include "platform/Types.h"

namespace wb {

class TIdURI;

struct WIREBENCH_EXPORT TIdAuthenticationItem {
  String URL;
  String Username;
};

class WIREBENCH_EXPORT TIdAuthenticationManager : public TIdBaseComponent {
 public:
  using TIdBaseComponent::TIdBaseComponent;

  // AAuthentication stays the caller's; only what is listed above is kept.
  virtual void AddAuthentication(TIdAuthentication& AAuthentication, TIdURI& AURL);

  const std::vector<TIdAuthenticationItem>& Authentications() const { return FItems; }
  void Clear() { FItems.clear(); }

 private:
  std::vector<TIdAuthenticationItem> FItems;
};

}  // namespace wb
