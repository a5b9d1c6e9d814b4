#include "http/IdCookieManager.h"

#include "core/IdGlobalStrings.h"
#include "http/IdHeaderList.h"
#include "http/IdURI.h"
#include "platform/ClassesStrings.h"

namespace wb {

void TIdCookieManager::SetUpComponent() {
  TIdBaseComponent::SetUpComponent();
  FCookieCollection = std::make_unique<TIdCookies>(this);
  FireCreate();
}

void TIdCookieManager::BeforeDestruction() {
  if (FCookieCollection) {
    PurgeExpiredCookies();
    FireDestroy();
    FCookieCollection.reset();
  }
  TIdBaseComponent::BeforeDestruction();
}

void TIdCookieManager::AcceptServerCookie(std::unique_ptr<TIdCookieRFC2109> ACookie,
                                          const String& AText, const TIdURI& AURL) {
  ACookie->SetCookieText(AText);
  ACookie->ResolveDefaults(&AURL);
  if (ACookie->IsRejected(AURL)) return;
  if (!FireNewCookie(ACookie.get())) return;
  FCookieCollection->AddCookie(std::move(ACookie), &AURL);
}

void TIdCookieManager::AddServerCookie(const String& ACookie, const TIdURI& AURL) {
  AcceptServerCookie(std::make_unique<TIdCookieRFC2109>(FCookieCollection.get()), ACookie, AURL);
}

void TIdCookieManager::AddServerCookie2(const String& ACookie, const TIdURI& AURL) {
  auto cookie = std::make_unique<TIdCookieRFC2965>(FCookieCollection.get());
  const int64_t port = TrimmedToInt64Def(AURL.Port(), 80);
  cookie->SetRecvPort(port >= 0 && port <= 65535 ? static_cast<uint16_t>(port) : 80);
  AcceptServerCookie(std::move(cookie), ACookie, AURL);
}

void TIdCookieManager::AddServerCookies(const String& ACookies, const TIdURI& AURL) {
  size_t pos = 0;
  String piece;
  while (FetchNextCookieAt(ACookies, pos, piece, true)) AddServerCookie(piece, AURL);
}

void TIdCookieManager::AddServerCookies(const TStrings& ACookies, const TIdURI& AURL) {
  for (int i = 0; i < ACookies.Count(); ++i) AddServerCookies(ACookies.Get(i), AURL);
}

void TIdCookieManager::AddServerCookies2(const String& ACookies, const TIdURI& AURL) {
  size_t pos = 0;
  String piece;
  while (FetchNextCookieAt(ACookies, pos, piece, true)) AddServerCookie2(piece, AURL);
}

void TIdCookieManager::AddServerCookies2(const TStrings& ACookies, const TIdURI& AURL) {
  for (int i = 0; i < ACookies.Count(); ++i) AddServerCookies2(ACookies.Get(i), AURL);
}

void TIdCookieManager::AddCookies(const TIdCookieManager* ASource) {
  if (ASource && ASource != this) FCookieCollection->AddCookies(ASource->CookieCollection());
}

void TIdCookieManager::CopyCookie(const TIdCookieRFC2109& ACookie) {
  std::unique_ptr<TIdCookieRFC2109> copy;
  if (dynamic_cast<const TIdCookieRFC2965*>(&ACookie))
    copy = std::make_unique<TIdCookieRFC2965>(FCookieCollection.get());
  else
    copy = std::make_unique<TIdCookieRFC2109>(FCookieCollection.get());
  copy->Assign(ACookie);
  if (copy->Domain().empty() || !FireNewCookie(copy.get())) return;
  FCookieCollection->AddCookie(std::move(copy));
}

void TIdCookieManager::PurgeExpiredCookies() {
  FCookieCollection->PurgeExpiredCookies();
}

namespace {

class TCookieListLock {
 public:
  TCookieListLock(TIdCookies& AStore, TIdCookieAccess AAccess)
      : FStore(AStore), FAccess(AAccess), FList(AStore.LockCookieList(AAccess)) {}
  ~TCookieListLock() { FStore.UnlockCookieList(FAccess); }
  TCookieListLock(const TCookieListLock&) = delete;
  TCookieListLock& operator=(const TCookieListLock&) = delete;
  const TIdCookieList& List() const { return FList; }

 private:
  TIdCookies& FStore;
  TIdCookieAccess FAccess;
  const TIdCookieList& FList;
};

}  // namespace

void TIdCookieManager::GenerateClientCookies(const TIdURI& AURL, bool SecureOnly,
                                             TIdHeaderList& Headers) {
  TIdCookies& store = *FCookieCollection;
  {
    // The purge's write lock, held a little longer, shows an empty store,
    // which then needs no read lock (the dearer one) at all.
    const TCookieListLock purging(store, caReadWrite);
    PurgeExpiredCookies();
    if (purging.List().Count() == 0) return;
  }
  const TCookieListLock reading(store, caRead);
  const TIdCookieList& list = reading.List();

  int sent = 0;
  bool anyRFC2965 = false;
  for (int i = 0; i < list.Count() && sent < kMaxCookiesPerRequest; ++i) {
    const TIdCookieRFC2109* cookie = list.Cookies(i);
    if (!cookie->IsAllowed(AURL, SecureOnly)) continue;
    const bool rfc2965 = dynamic_cast<const TIdCookieRFC2965*>(cookie) != nullptr;
    anyRFC2965 = anyRFC2965 || rfc2965;
    Headers.AddValue(rfc2965 ? u"Cookie2" : u"Cookie", cookie->ClientCookie());
    ++sent;
  }
  // Tells the server that this client understands Set-Cookie2.
  if (sent > 0 && !anyRFC2965) Headers.AddValue(u"Cookie2", u"$Version=\"1\"");
}

void TIdCookieManager::FireCreate() {
  if (FOnCreate) FOnCreate(this, FCookieCollection.get());
}

void TIdCookieManager::FireDestroy() {
  if (FOnDestroy) FOnDestroy(this, FCookieCollection.get());
}

bool TIdCookieManager::FireNewCookie(TIdCookieRFC2109* ACookie) {
  bool accept = true;
  if (FOnNewCookie) FOnNewCookie(this, ACookie, accept);
  return accept;
}

}  // namespace wb
