#include "http/IdCookieManager.h"

#include <algorithm>
#include <vector>

#include "core/IdGlobalStrings.h"
#include "http/IdHeaderList.h"
#include "http/IdURI.h"
#include "platform/ClassesStrings.h"
#include "platform/Format.h"

namespace wb {

bool TIdCookieManager::HasPublicSuffixList() {
  return PublicSuffixListAvailable();
}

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

namespace {

// One cookie as an item of the Cookie line: its client form, with the
// leading "$Version" of a versioned cookie taken off (the line carries one
// for all of them).
String LineItem(const TIdCookieRFC2109& ACookie) {
  String item = ACookie.ClientCookie();
  if (ACookie.Version() >= 1) {
    // "$Version" comes first and its value is a number, so the first "; "
    // ends it.
    const size_t end = item.find(u"; ");
    item.erase(0, end == String::npos ? item.size() : end + 2);
  }
  return item;
}

struct TLineCandidate {
  const TIdCookieRFC2109* Cookie;
  String Item;
};

// Keeps at most kMaxCookiesPerRequest items within kMaxCookieLineBytes in
// all, preferring longer paths (the more specific cookie), and the store's
// order among equals; those kept stay in the store's order.
void KeepWithinLineBounds(std::vector<TLineCandidate>& VItems, size_t APrefixBytes) {
  size_t bytes = APrefixBytes;
  for (const auto& item : VItems) bytes += item.Item.size() + 2;
  if (VItems.size() <= static_cast<size_t>(kMaxCookiesPerRequest) && bytes <= kMaxCookieLineBytes)
    return;
  std::vector<size_t> order(VItems.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return VItems[a].Cookie->Path().size() > VItems[b].Cookie->Path().size();
  });
  std::vector<bool> keep(VItems.size(), false);
  bytes = APrefixBytes;
  int kept = 0;
  for (size_t i : order) {
    if (kept == kMaxCookiesPerRequest) break;
    const size_t size = VItems[i].Item.size() + (kept > 0 ? 2 : 0);
    if (bytes + size > kMaxCookieLineBytes) continue;  // a shorter one may still fit
    bytes += size;
    keep[i] = true;
    ++kept;
  }
  std::vector<TLineCandidate> result;
  result.reserve(static_cast<size_t>(kept));
  for (size_t i = 0; i < VItems.size(); ++i)
    if (keep[i]) result.push_back(std::move(VItems[i]));
  VItems = std::move(result);
}

}  // namespace

// All cookies for the URL go in one "Cookie" line, joined by "; ": servers
// that keep only the first of several lines, or join them with ", ", would
// otherwise lose or garble cookies. Versioned cookies share one leading
// "$Version", as an RFC 2965 client writes them.
void TIdCookieManager::GenerateClientCookies(const TIdURI& AURL, bool SecureOnly,
                                             TIdHeaderList& Headers) {
  TIdCookies& store = *FCookieCollection;
  // The write lock only when a cookie has expired since the last purge;
  // selecting takes the read lock alone, so clients on several threads that
  // share the manager do not wait for one another.
  store.PurgeExpiredCookiesWhenDue();
  String line;
  bool anyRFC2965 = false;
  {
    const TCookieListLock reading(store, caRead);
    const TIdCookieList& list = reading.List();
    std::vector<TLineCandidate> items;
    int version = 0;
    for (int i = 0; i < list.Count(); ++i) {
      const TIdCookieRFC2109* cookie = list.Cookies(i);
      if (!cookie->IsAllowed(AURL, SecureOnly)) continue;
      anyRFC2965 = anyRFC2965 || dynamic_cast<const TIdCookieRFC2965*>(cookie) != nullptr;
      if (version == 0 && cookie->Version() >= 1) version = cookie->Version();
      items.push_back({cookie, LineItem(*cookie)});
    }
    if (items.empty()) return;
    if (version >= 1) line = Format(u"$Version=\"%d\"; ", {version});
    KeepWithinLineBounds(items, line.size());
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) line += u"; ";
      line += items[i].Item;
      store.MarkUsed(*items[i].Cookie);
    }
  }
  Headers.AddValue(u"Cookie", line);
  // Tells the server that this client understands Set-Cookie2.
  if (!anyRFC2965) Headers.AddValue(u"Cookie2", u"$Version=\"1\"");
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
