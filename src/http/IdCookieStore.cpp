// The cookie store: records, the lookup list and its lock.
#include <algorithm>
#include <type_traits>

#include "core/IdGlobalStrings.h"
#include "http/IdCookie.h"
#include "http/IdURI.h"
#include "platform/ClassesStrings.h"
#include "platform/TimeZone.h"

namespace wb {

namespace {

// Domains compare without regard to case and to a leading dot.
String DomainKeyOf(const TIdNetscapeCookie& ACookie) {
  StringView domain = ACookie.Domain();
  // Only one leading dot is dropped, so ".Example.COM" and "example.com" share the key
  // "example.com", while "..example.com" keeps a dot.
  if (!domain.empty() && domain[0] == u'.') domain.remove_prefix(1);
  return LowerCaseText(domain);
}

// A null source is not plain http, so cookies entered without a URL (copies, client cookies) may
// replace a Secure cookie. Any protocol other than https counts as plain.
bool IsPlainHttp(const TIdURI* AURI) {
  return AURI && !SameTextNoCase(AURI->Protocol(), u"https");
}

// The copy keeps the source's dynamic type, so a Cookie2 record stays one; it is made for AStore
// but not entered there, and the caller owns it.
std::unique_ptr<TIdCookieRFC2109> CloneCookie(const TIdCookieRFC2109& ASource, TIdCookies* AStore) {
  std::unique_ptr<TIdCookieRFC2109> copy;
  if (dynamic_cast<const TIdCookieRFC2965*>(&ASource))
    copy = std::make_unique<TIdCookieRFC2965>(AStore);
  else
    copy = std::make_unique<TIdCookieRFC2109>(AStore);
  copy->Assign(ASource);
  return copy;
}

// Only a "$Version" attribute standing first in the piece changes VVersion; "$Path" or "$Domain"
// pieces leave it as it was.
void ReadVersion(StringView APiece, int& VVersion) {
  TIdCookieAttributes attrs;
  SplitCookieAttributes(APiece, attrs);
  if (attrs.empty() || !SameTextNoCase(attrs.front().first, u"$Version")) return;
  // A version that is not a number leaves the current one: parsing never fails.
  VVersion = TrimmedToIntDef(attrs.front().second, VVersion);
}

}  // namespace

// A linear search; -1 means the record is owned in FItems but was never entered in the lookup
// list.
int TIdCookieList::IndexOfCookie(const TIdNetscapeCookie* ACookie) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].Cookie == ACookie) return static_cast<int>(i);
  return -1;
}

TIdCookies::TIdCookies(TComponent* AOwner) : FOwner(AOwner) {}

TIdCookies::~TIdCookies() {
  // Lines and buckets go before the records they point at.
  Clear();
}

template <class T>
T* TIdCookies::AddNew() {
  // Made outside the lock; the record is only owned in FItems, not entered in the list or a domain
  // bucket, until AddCookie(pointer) enters it.
  auto record = NewRecord<T>();
  T* result = record.get();
  TWriteLockGuard guard(FRWLock);
  FItems.push_back(std::move(record));
  return result;
}

TIdCookieRFC2109* TIdCookies::Add() {
  return AddNew<TIdCookieRFC2109>();
}

TIdCookieRFC2965* TIdCookies::Add2() {
  return AddNew<TIdCookieRFC2965>();
}

// Caller holds the write lock and passes a valid index. The bucket loses the record, and an
// emptied bucket is erased so FByDomain holds no empty domains; the record itself stays alive in
// FItems.
void TIdCookies::RemoveLine(int AIndex) {
  auto& lines = FCookieList.FItems;
  const auto& line = lines[static_cast<size_t>(AIndex)];
  auto bucket = FByDomain.find(line.DomainKey);
  if (bucket != FByDomain.end()) {
    auto& records = bucket->second;
    records.erase(std::find(records.begin(), records.end(), line.Cookie));
    if (records.empty()) FByDomain.erase(bucket);
  }
  lines.erase(lines.begin() + AIndex);
}

void TIdCookies::RemoveRecord(TIdNetscapeCookie* ACookie) {
  // Works for records never entered too: with no line only the owning pointer is dropped, which
  // frees the record, so every pointer to it dangles afterwards.
  const int line = FCookieList.IndexOfCookie(ACookie);
  if (line >= 0) RemoveLine(line);
  auto it = std::find_if(FItems.begin(), FItems.end(),
                         [ACookie](const auto& item) { return item.get() == ACookie; });
  if (it != FItems.end()) FItems.erase(it);
}

namespace {

// The least recently used of the records, the first stored among equals.
template <class Range, class Project>
TIdCookieRFC2109* LeastRecentlyUsed(const Range& ARecords, Project AProject) {
  // Strict "<" keeps the earlier record on ties; an empty range gives null, which is why callers
  // only call it once a limit is reached.
  TIdCookieRFC2109* oldest = nullptr;
  for (const auto& item : ARecords) {
    TIdCookieRFC2109* record = AProject(item);
    if (!oldest || record->LastUse() < oldest->LastUse()) oldest = record;
  }
  return oldest;
}

}  // namespace

// The domain cap is checked first, and its removal also lowers the total, so the second check
// removes another record only when the store is still full, e.g. a full domain in a store at
// kMaxCookies loses one record and the total check then finds room.
void TIdCookies::EvictFor(const String& ADomainKey) {
  auto bucket = FByDomain.find(ADomainKey);
  if (bucket != FByDomain.end() && static_cast<int>(bucket->second.size()) >= kMaxCookiesPerDomain)
    RemoveRecord(LeastRecentlyUsed(bucket->second, [](TIdCookieRFC2109* r) { return r; }));
  if (FCookieList.Count() >= kMaxCookies)
    RemoveRecord(LeastRecentlyUsed(FCookieList.FItems,
                                   [](const TIdCookieList::TLine& l) { return l.Cookie; }));
}

uint64_t TIdCookies::NextEntryStamp() {
  // Odd stamps for entries, even ones for the sends after them.
  return FUseClock.fetch_add(2, std::memory_order_relaxed) + 1;
}

void TIdCookies::MarkUsed(const TIdNetscapeCookie& ACookie) const {
  // Sends between two entries all share one stamp, so among cookies only sent, not re-entered, the
  // first stored is evicted first.
  const uint64_t now = FUseClock.load(std::memory_order_relaxed);
  // Most sends find the stamp current: no write, so readers on other
  // threads do not fight over the record's cache line.
  if (ACookie.LastUse() != now) ACookie.SetLastUse(now);
}

// Caller holds the write lock and the record is already owned in FItems. Null means refused, and
// the record has then been freed. A stored cookie matches by domain key, exact path and
// case-insensitive name.
TIdCookieRFC2109* TIdCookies::Enter(TIdCookieRFC2109* ACookie, const TIdURI* ASource) {
  if (FCookieList.IndexOfCookie(ACookie) >= 0) return ACookie;  // entered already
  String key = DomainKeyOf(*ACookie);
  TIdCookieRFC2109* stored = nullptr;
  if (auto bucket = FByDomain.find(key); bucket != FByDomain.end()) {
    for (TIdCookieRFC2109* record : bucket->second) {
      if (record->Path() == ACookie->Path() &&
          SameTextNoCase(record->CookieName(), ACookie->CookieName())) {
        stored = record;
        break;
      }
    }
  }
  // A Secure stored cookie survives an attempt to overwrite it from plain http; the new record is
  // dropped instead.
  const bool keepStored = stored && stored->Secure() && IsPlainHttp(ASource);
  if (keepStored || !ACookie->IsWellFormed()) {
    RemoveRecord(ACookie);
    return nullptr;
  }
  // Expires 0 marks a session cookie, which never counts as expired here.
  if (ACookie->Expires() != 0 && ACookie->IsExpired(Now())) {
    // An expiry in the past (Max-Age 0, say) deletes the stored cookie.
    if (stored) RemoveRecord(stored);
    RemoveRecord(ACookie);
    return nullptr;
  }
  ACookie->SetLastUse(NextEntryStamp());
  NoteExpiry(*ACookie);
  // Replacing keeps the count unchanged, so no eviction is needed on this path.
  if (stored) {
    // The line keeps its place and its name text; the old record goes.
    auto& line = FCookieList.FItems[static_cast<size_t>(FCookieList.IndexOfCookie(stored))];
    auto& records = FByDomain[line.DomainKey];
    *std::find(records.begin(), records.end(), stored) = ACookie;
    line.Cookie = ACookie;
    RemoveRecord(stored);
    return ACookie;
  }
  // Evicting before the push keeps the domain and total counts at their limits.
  EvictFor(key);
  FByDomain[key].push_back(ACookie);
  FCookieList.FItems.push_back({ACookie->CookieName(), ACookie, std::move(key)});
  return ACookie;
}

// The record must already be owned in FItems; when refused it is freed and ACookie dangles.
bool TIdCookies::AddCookie(TIdCookieRFC2109* ACookie, const TIdURI* ASource) {
  TWriteLockGuard guard(FRWLock);
  return Enter(ACookie, ASource) != nullptr;
}

TIdCookieRFC2109* TIdCookies::AddCookie(std::unique_ptr<TIdCookieRFC2109> ACookie,
                                        const TIdURI* ASource) {
  // Ownership moves to FItems before Enter, so a refused record is freed there, not here.
  if (!ACookie) return nullptr;
  TWriteLockGuard guard(FRWLock);
  TIdCookieRFC2109* record = ACookie.get();
  FItems.push_back(std::move(ACookie));
  return Enter(record, ASource);
}

template <class T>
T* TIdCookies::AddParsedServerCookie(const String& ACookie, const TIdURI* AURI) {
  // Parsed before it joins the store, so no reader sees a half-made record.
  auto record = NewRecord<T>();
  record->SetCookieText(ACookie);
  record->ResolveDefaults(AURI);
  // The rules are only checked when a URL is given; a rejected record is never shared and dies
  // with the unique_ptr on return.
  if (AURI && record->IsRejected(*AURI)) return nullptr;
  return static_cast<T*>(AddCookie(std::move(record), AURI));
}

TIdCookieRFC2109* TIdCookies::AddServerCookie(const String& ACookie, const TIdURI* AURI) {
  return AddParsedServerCookie<TIdCookieRFC2109>(ACookie, AURI);
}

TIdCookieRFC2965* TIdCookies::AddServerCookie2(const String& ACookie, const TIdURI* AURI) {
  return AddParsedServerCookie<TIdCookieRFC2965>(ACookie, AURI);
}

void TIdCookies::AddServerCookies(const String& ACookies, const TIdURI* AURI) {
  size_t pos = 0;
  String piece;
  while (FetchNextCookieAt(ACookies, pos, piece, true)) AddServerCookie(piece, AURI);
}

void TIdCookies::AddServerCookies(const TStrings& ACookies, const TIdURI* AURI) {
  // Each string may itself hold several cookies.
  for (int i = 0; i < ACookies.Count(); ++i) AddServerCookies(ACookies.Get(i), AURI);
}

template <class T>
T* TIdCookies::AddParsedClientCookie(const String& ACookie, bool AEnter) {
  auto record = NewRecord<T>();
  record->SetClientCookie(ACookie);
  // Without AEnter the record is kept in FItems only, outside the lookup list and domain buckets.
  if (AEnter) return static_cast<T*>(AddCookie(std::move(record)));
  T* result = record.get();
  TWriteLockGuard guard(FRWLock);
  FItems.push_back(std::move(record));
  return result;
}

TIdCookieRFC2109* TIdCookies::AddClientCookie(const String& ACookie) {
  return AddParsedClientCookie<TIdCookieRFC2109>(ACookie, true);
}

TIdCookieRFC2965* TIdCookies::AddClientCookie2(const String& ACookie) {
  // Cookie2 client records are stored but not entered.
  return AddParsedClientCookie<TIdCookieRFC2965>(ACookie, false);
}

template <class T>
void TIdCookies::AddClientCookieList(const String& ACookies) {
  size_t pos = 0;
  String piece;
  int version = 0;
  while (FetchNextCookieAt(ACookies, pos, piece, false)) {
    // A "$Version" piece sets the version for the cookies after it: in "a=1; $Version=1; b=2", a
    // keeps version 0 and b gets 1, unless a piece carries its own version above 0.
    if (piece[0] == u'$') {
      ReadVersion(piece, version);
      continue;
    }
    // Version first: a record made with a version other than its own would
    // be refused or written in the wrong form.
    auto record = NewRecord<T>();
    record->SetClientCookie(piece);
    if (record->Version() <= 0) record->SetVersion(version);
    // Cookie2 records stay outside the lookup list, as in AddClientCookie2.
    if constexpr (std::is_same_v<T, TIdCookieRFC2965>) {
      TWriteLockGuard guard(FRWLock);
      FItems.push_back(std::move(record));
    } else {
      AddCookie(std::move(record));
    }
  }
}

void TIdCookies::AddClientCookies(const String& ACookies) {
  AddClientCookieList<TIdCookieRFC2109>(ACookies);
}

void TIdCookies::AddClientCookies(const TStrings& ACookies) {
  for (int i = 0; i < ACookies.Count(); ++i) AddClientCookies(ACookies.Get(i));
}

void TIdCookies::AddClientCookies2(const String& ACookies) {
  AddClientCookieList<TIdCookieRFC2965>(ACookies);
}

void TIdCookies::AddClientCookies2(const TStrings& ACookies) {
  for (int i = 0; i < ACookies.Count(); ++i) AddClientCookies2(ACookies.Get(i));
}

// Clones follow list order under the read lock alone; none is entered in ATarget.
std::vector<std::unique_ptr<TIdCookieRFC2109>> TIdCookies::Snapshot(TIdCookies* ATarget) const {
  std::vector<std::unique_ptr<TIdCookieRFC2109>> copies;
  TReadLockGuard guard(FRWLock);
  copies.reserve(FCookieList.FItems.size());
  for (const auto& line : FCookieList.FItems) copies.push_back(CloneCookie(*line.Cookie, ATarget));
  return copies;
}

void TIdCookies::AddCookies(const TIdCookies* ASource) {
  // Copying from itself or from null does nothing.
  if (!ASource || ASource == this) return;
  // Copied under the source's lock alone, then entered under ours: holding
  // both at once could deadlock two stores copying from each other.
  auto copies = ASource->Snapshot(this);
  TWriteLockGuard guard(FRWLock);
  for (auto& copy : copies) {
    TIdCookieRFC2109* record = copy.get();
    FItems.push_back(std::move(copy));
    // A null source lets copies replace Secure cookies already stored here.
    Enter(record, nullptr);
  }
}

void TIdCookies::Assign(const TIdCookies* ASource) {
  if (ASource == this) return;
  std::vector<std::unique_ptr<TIdCookieRFC2109>> copies;
  // A null source leaves the copies empty, so the store simply ends up cleared.
  if (ASource) copies = ASource->Snapshot(this);
  TWriteLockGuard guard(FRWLock);
  Clear();
  for (auto& copy : copies) {
    TIdCookieRFC2109* record = copy.get();
    FItems.push_back(std::move(copy));
    Enter(record, nullptr);
  }
}

// Indexes FItems, which includes records never entered; a negative start counts as 0. Passing a
// found index plus one continues the search.
int TIdCookies::GetCookieIndex(int FirstIndex, StringView AName) const {
  TReadLockGuard guard(FRWLock);
  for (int i = std::max(FirstIndex, 0); i < Count(); ++i)
    if (SameTextNoCase(FItems[static_cast<size_t>(i)]->CookieName(), AName)) return i;
  return -1;
}

int TIdCookies::GetCookieIndex(int FirstIndex, StringView AName, StringView AHost) const {
  TReadLockGuard guard(FRWLock);
  for (int i = std::max(FirstIndex, 0); i < Count(); ++i) {
    const auto& item = *FItems[static_cast<size_t>(i)];
    if (SameTextNoCase(item.CookieName(), AName) && item.MatchesHost(AHost)) return i;
  }
  return -1;
}

// The pointer is invalid after this returns.
void TIdCookies::FreeCookie(TIdNetscapeCookie* ACookie) {
  TWriteLockGuard guard(FRWLock);
  RemoveRecord(ACookie);
}

void TIdCookies::Clear() {
  TWriteLockGuard guard(FRWLock);
  FCookieList.FItems.clear();
  FByDomain.clear();
  FItems.clear();
  // With nothing left, no purge is due.
  FEarliestExpiry.store(kNoExpiry, std::memory_order_relaxed);
}

void TIdCookies::PurgeExpiredCookies() {
  TWriteLockGuard guard(FRWLock);
  auto& lines = FCookieList.FItems;
  // Reading the clock costs more than the rest of a small store, and a
  // cookie without an expiry (a session cookie) needs no clock at all.
  TDateTime now = 0;
  bool haveNow = false;
  // Walking backwards, a removed line only shifts lines already visited.
  for (int i = static_cast<int>(lines.size()) - 1; i >= 0; --i) {
    TIdCookieRFC2109* cookie = lines[static_cast<size_t>(i)].Cookie;
    if (cookie->Expires() == 0) continue;
    if (!haveNow) {
      now = Now();
      haveNow = true;
    }
    if (cookie->IsExpired(now)) RemoveRecord(cookie);
  }
  // Removals may have taken the earliest expiry away, so it is recomputed.
  RecountEarliestExpiry();
}

void TIdCookies::PurgeExpiredCookiesWhenDue() {
  const TDateTime earliest = FEarliestExpiry.load(std::memory_order_acquire);
  // A check without the lock; acquire pairs with NoteExpiry's release. An earliest expiry still in
  // the future means nothing has expired, so the purge and its write lock are skipped.
  if (earliest == kNoExpiry || earliest >= Now()) return;
  PurgeExpiredCookies();
}

void TIdCookies::NoteExpiry(const TIdNetscapeCookie& ACookie) {
  const TDateTime expires = ACookie.Expires();
  // It only ever lowers the value, so after removals it may lie earlier than any stored cookie,
  // costing at most a needless purge until the next recount.
  if (expires != 0 && expires < FEarliestExpiry.load(std::memory_order_relaxed))
    FEarliestExpiry.store(expires, std::memory_order_release);
}

void TIdCookies::RecountEarliestExpiry() {
  FEarliestExpiry.store(kNoExpiry, std::memory_order_relaxed);
  for (const auto& line : FCookieList.FItems) NoteExpiry(*line.Cookie);
}

TIdCookieList& TIdCookies::LockCookieList(TIdCookieAccess AAccessType) {
  // The list reference is valid only until UnlockCookieList is called with the same access type.
  if (AAccessType == caRead)
    FRWLock.BeginRead();
  else
    FRWLock.BeginWrite();
  return FCookieList;
}

void TIdCookies::UnlockCookieList(TIdCookieAccess AAccessType) {
  // A reader changed nothing, so no recount is needed.
  if (AAccessType == caRead) {
    FRWLock.EndRead();
    return;
  }
  // The caller may have changed expiries through the list.
  RecountEarliestExpiry();
  FRWLock.EndWrite();
}

}  // namespace wb
