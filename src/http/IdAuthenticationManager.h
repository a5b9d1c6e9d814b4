// Receives the authentications that an HTTP client finished, so that a
// program can see which sites it logged in to and as whom. Credentials are
// not kept: only the URL (without user information), the scheme's class and
// the user name.
#pragma once

#include <mutex>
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

// Clients on several threads may share one manager: its list is guarded.
class WIREBENCH_EXPORT TIdAuthenticationManager : public TIdBaseComponent {
 public:
  using TIdBaseComponent::TIdBaseComponent;

  // AAuthentication stays the caller's; only what is listed above is kept.
  virtual void AddAuthentication(TIdAuthentication& AAuthentication, TIdURI& AURL);

  // A copy: other threads may add meanwhile.
  std::vector<TIdAuthenticationItem> Authentications() const;
  void Clear();

 private:
  mutable std::mutex FLock;
  std::vector<TIdAuthenticationItem> FItems;
};

}  // namespace wb
