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
  FItems.push_back(TIdAuthenticationItem{url, AAuthentication.Username()});
}

}  // namespace wb
