#include "http/IdAuthenticationManager.h"

#include "http/IdURI.h"

namespace wb {

void TIdAuthenticationManager::AddAuthentication(TIdAuthentication& AAuthentication, TIdURI& AURL) {
  String url;
  try {
    url = AURL.GetURI();
  } catch (const Exception&) {
    // A URL without scheme or host is still worth recording by user name.
  }
  TIdAuthenticationItem item{url, AAuthentication.Username()};
  const std::lock_guard lock(FLock);
  FItems.push_back(std::move(item));
}

std::vector<TIdAuthenticationItem> TIdAuthenticationManager::Authentications() const {
  const std::lock_guard lock(FLock);
  return FItems;
}

void TIdAuthenticationManager::Clear() {
  const std::lock_guard lock(FLock);
  FItems.clear();
}

}  // namespace wb
