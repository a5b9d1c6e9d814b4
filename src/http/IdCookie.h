// HTTP cookie records in three dialects (Netscape, RFC 2109, RFC 2965): how
// each is read from a Set-Cookie/Set-Cookie2 value, written back as server
// text or as a client Cookie item, given defaults from the request URL,
// refused, and matched against the URL of a request.
//
// A cookie is a credential, so acceptance adds these guards to every
// dialect's own refusal rule:
// - a cookie set without a Domain attribute is host-only: it belongs to
//   exactly the host that set it (whatever its dots: localhost, an address,
//   example.de) and goes to no other host, its subdomains included;
// - for a Domain attribute, the request host must lie in the domain (an
//   address only for itself), and the domain may not be a public suffix
//   (co.uk, github.io); a Domain that names the host itself and is a public
//   suffix makes the cookie host-only. A build without the public suffix
//   list keeps the dot count that keeps whole top-level domains out;
// - a Secure cookie comes only from an https URL; a "__Secure-" cookie must
//   be Secure, and a "__Host-" cookie also host-only with Path "/";
// - name and value are at most 4096 bytes together and hold no control
//   characters; a Port list that does not read as ports refuses the cookie;
// - Max-Age becomes an absolute expiry once, on receipt, and wins over
//   Expires; a Max-Age of 0 or less makes the cookie expired at once.
// Parsing never raises.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/SyncObjs.h"
#include "platform/Types.h"

namespace wb {

class TComponent;
class TIdCookies;
class TIdCookieRFC2109;
class TIdCookieRFC2965;
class TIdNetscapeCookie;
class TIdURI;
class TStrings;

// One cookie's attributes as name=value pairs, in the order written. An
// attribute without a value ("secure") has an empty value.
using TIdCookieAttributes = std::vector<std::pair<String, String>>;

// Cuts the first cookie off a header value that may hold several. AInput
// keeps the rest; AServerSide is true for Set-Cookie/Set-Cookie2 values and
// false for client Cookie values. False when no cookie text is left.
WIREBENCH_EXPORT bool FetchNextCookie(String& AInput, String& ACookie, bool AServerSide);
// The same over a fixed text with a cursor, so that a long header value is
// walked without copying its rest for every cookie. APos is 0-based.
WIREBENCH_EXPORT bool FetchNextCookieAt(StringView AInput, size_t& APos, String& ACookie,
                                        bool AServerSide);

// One cookie's text into its attributes.
WIREBENCH_EXPORT void SplitCookieAttributes(StringView AText, TIdCookieAttributes& AList);

WIREBENCH_EXPORT bool NetscapeDomainMatch(StringView AHost, StringView ADomain);
WIREBENCH_EXPORT bool HostDomainMatch(StringView AHost, StringView ADomain);
WIREBENCH_EXPORT String EffectiveHost(StringView AHost);
WIREBENCH_EXPORT bool PortAllowed(const TIdCookieRFC2965& ACookie, StringView APort);
WIREBENCH_EXPORT bool IsGenericTopDomain(StringView ADomain);
WIREBENCH_EXPORT bool HasDots(StringView ADomain, int n);
WIREBENCH_EXPORT void AppendCookieAttr(String& S, StringView AName, StringView AValue,
                                       bool AQuoted = false);
WIREBENCH_EXPORT void AppendCookieFlag(String& S, StringView AFlag);

// True when the public suffix list is at hand (a build with libpsl; the
// list of the system's publicsuffix package, else the library's own).
WIREBENCH_EXPORT bool PublicSuffixListAvailable();
// ADomain (no leading dot, any case) is a public suffix: a name under which
// anyone may register (de, co.uk, github.io). False without the list.
WIREBENCH_EXPORT bool IsPublicSuffix(StringView ADomain);

// Cookie jar files, in the Netscape cookies.txt form that curl, wget and
// browser exporters use: one cookie per line, tab-separated domain,
// include-subdomains flag, path, secure flag, expiry in Unix seconds (0: a
// session cookie), name and value; "#HttpOnly_" before the domain marks an
// HttpOnly cookie; other lines beginning with "#", and blank lines, are
// comments.
//
// Reads one cookie line (not a comment) into VCookie: false when it is
// malformed or names a cookie that no site could have set (a public suffix
// as its domain, a broken name prefix). A domain cookie's domain gets its
// leading dot; a host-only cookie's loses it.
WIREBENCH_EXPORT bool ReadCookieJarLine(StringView ALine, TIdNetscapeCookie& VCookie);
// The line for a cookie; empty when the form cannot hold it (a tab or line
// break in a field, a character above U+00FF, no domain).
WIREBENCH_EXPORT String CookieJarLine(const TIdNetscapeCookie& ACookie);

// Limits that keep servers from filling memory and later requests through
// the cookie store.
inline constexpr size_t kMaxCookieNameValueBytes = 4096;
inline constexpr int kMaxCookiesPerDomain = 180;
inline constexpr int kMaxCookies = 3000;
inline constexpr int kMaxCookiesPerRequest = 150;
inline constexpr size_t kMaxCookieLineBytes = 8192;

// Netscape cookie: name, value, domain, path, expiry and two flags.
class WIREBENCH_EXPORT TIdNetscapeCookie {
 public:
  // Records that belong to a store are created and freed by the store
  // (TIdCookies::Add/Add2 and its removal operations); ACollection only
  // records which store that is.
  explicit TIdNetscapeCookie(TIdCookies* ACollection = nullptr) : FCollection(ACollection) {}
  virtual ~TIdNetscapeCookie() = default;
  TIdNetscapeCookie(const TIdNetscapeCookie&) = delete;
  TIdNetscapeCookie& operator=(const TIdNetscapeCookie&) = delete;

  TIdCookies* Collection() const { return FCollection; }

  // Copies every field of the source's classes that this record shares.
  virtual void Assign(const TIdNetscapeCookie& ASource);

  const String& Domain() const { return FDomain; }
  void SetDomain(const String& AValue) { FDomain = AValue; }
  // Local TDateTime; 0 = no expiry.
  virtual TDateTime Expires() const { return FExpires; }
  void SetExpires(TDateTime AValue) { FExpires = AValue; }
  bool HttpOnly() const { return FHttpOnly; }
  void SetHttpOnly(bool AValue) { FHttpOnly = AValue; }
  const String& CookieName() const { return FName; }
  void SetCookieName(const String& AValue) { FName = AValue; }
  const String& Path() const { return FPath; }
  void SetPath(const String& AValue) { FPath = AValue; }
  bool Secure() const { return FSecure; }
  void SetSecure(bool AValue) { FSecure = AValue; }
  const String& Value() const { return FValue; }
  void SetValue(const String& AValue) { FValue = AValue; }
  // Set without a Domain attribute: Domain is the one host it goes to.
  bool HostOnly() const { return FHostOnly; }
  void SetHostOnly(bool AValue) { FHostOnly = AValue; }

  // Server form (Set-Cookie text); the write parses such text.
  virtual String CookieText() const;
  void SetCookieText(const String& AValue);
  String ServerCookie() const { return CookieText(); }
  void SetServerCookie(const String& AValue) { SetCookieText(AValue); }
  // Client form (one Cookie item); the write parses such text.
  virtual String ClientCookie() const;
  void SetClientCookie(const String& AValue);

  virtual void LoadAttributes(const TIdCookieAttributes& AList);
  // May the cookie go with a request for AURI? SecureOnly: the request goes
  // over a secure protocol.
  virtual bool IsAllowed(const TIdURI& AURI, bool SecureOnly) const;
  // Must a cookie set by the server of AURI be refused?
  virtual bool IsRejected(const TIdURI& AURI) const;
  virtual bool MatchesHost(StringView AHost) const;
  // Fills domain and path from the request URL; AURI may be absent.
  virtual void ResolveDefaults(const TIdURI* AURI);

  // Name and value within the size limit and free of control characters,
  // and a cookie that can be sent back: a name without a leading "$", ","
  // or ";", and a value without a double quote.
  bool IsWellFormed() const;
  // True when the expiry is set and has passed.
  bool IsExpired(TDateTime ANow) const;

  // When the store last entered or sent the cookie, on the store's own
  // clock; the least recently used go first when the store is full.
  uint64_t LastUse() const { return FLastUse.load(std::memory_order_relaxed); }
  void SetLastUse(uint64_t AValue) const { FLastUse.store(AValue, std::memory_order_relaxed); }

 protected:
  // The guards every dialect applies on top of its own refusal rule.
  bool FailsServerGuards(const TIdURI& AURI) const;
  bool NetscapeRejects() const;
  // Host-only: the host is the cookie's one host.
  bool IsHostOnlyFor(StringView AHost) const;
  bool BaseAllowed(const TIdURI& AURI, bool SecureOnly) const;
  void NetscapeDefaults(const TIdURI* AURI);
  // No Domain given: the cookie belongs to the URL's host alone. A Domain
  // that is the host itself and a public suffix means the same.
  void HostOnlyDefaults(const TIdURI* AURI);
  String NetscapeCookieText() const;
  void ParseText(const String& AText, bool AClientSide);

  String FDomain;
  TDateTime FExpires = 0;
  bool FHttpOnly = false;
  String FName;
  String FPath;
  bool FSecure = false;
  String FValue;
  bool FHostOnly = false;

 private:
  TIdCookies* FCollection;
  // Written by readers of the store, who send the cookie under the shared lock.
  mutable std::atomic<uint64_t> FLastUse{0};
};

// RFC 2109 cookie: adds Version, Max-Age and Comment. With Version 0 it
// follows the Netscape rules.
class WIREBENCH_EXPORT TIdCookieRFC2109 : public TIdNetscapeCookie {
 public:
  using TIdNetscapeCookie::TIdNetscapeCookie;

  void Assign(const TIdNetscapeCookie& ASource) override;

  // Seconds the cookie was given to live, or -1 (the received Max-Age for a
  // Version 1 cookie; otherwise the time left until Expires).
  int64_t MaxAge() const;
  // A value of 0 or more also fixes the expiry, once: now + AValue seconds
  // (0: already passed). A negative value means "none" and leaves it.
  void SetMaxAge(int64_t AValue);
  int Version() const { return FVersion; }
  virtual void SetVersion(int AValue);
  const String& Comment() const { return FComment; }
  void SetComment(const String& AValue) { FComment = AValue; }

  String CookieText() const override;
  String ClientCookie() const override;
  void LoadAttributes(const TIdCookieAttributes& AList) override;
  bool IsRejected(const TIdURI& AURI) const override;
  bool MatchesHost(StringView AHost) const override;
  void ResolveDefaults(const TIdURI* AURI) override;

 protected:
  String RFCCookieText() const;
  String RFCClientCookie() const;
  void LoadRFC2109Attributes(const TIdCookieAttributes& AList);

  int64_t FMaxAge = -1;
  int FVersion = 0;
  String FComment;
};

// RFC 2965 cookie (Set-Cookie2): adds the port list, CommentURL and Discard.
class WIREBENCH_EXPORT TIdCookieRFC2965 : public TIdCookieRFC2109 {
 public:
  explicit TIdCookieRFC2965(TIdCookies* ACollection = nullptr);

  void Assign(const TIdNetscapeCookie& ASource) override;

  const String& CommentURL() const { return FCommentURL; }
  void SetCommentURL(const String& AValue) { FCommentURL = AValue; }
  bool Discard() const { return FDiscard; }
  void SetDiscard(bool AValue) { FDiscard = AValue; }
  int PortCount() const { return static_cast<int>(FPortList.size()); }
  // Raise EIdException "Index out of range." outside 0..PortCount-1; the
  // write also accepts PortCount, which appends.
  uint16_t PortList(int AIndex) const;
  void SetPortList(int AIndex, uint16_t APort);
  uint16_t RecvPort() const { return FRecvPort; }
  void SetRecvPort(uint16_t AValue) { FRecvPort = AValue; }
  bool UsePort() const { return FUsePort; }
  // False when the Port attribute held something other than ports; such a
  // cookie is refused and never sent.
  bool PortListValid() const { return FPortListValid; }

  void SetVersion(int AValue) override;
  String CookieText() const override;
  String ClientCookie() const override;
  void LoadAttributes(const TIdCookieAttributes& AList) override;
  bool IsAllowed(const TIdURI& AURI, bool SecureOnly) const override;
  bool IsRejected(const TIdURI& AURI) const override;
  bool MatchesHost(StringView AHost) const override;
  void ResolveDefaults(const TIdURI* AURI) override;

 private:
  String PortText() const;

  String FCommentURL;
  bool FDiscard = false;
  std::vector<uint16_t> FPortList;
  uint16_t FRecvPort = 0;
  bool FUsePort = false;
  bool FPortListValid = true;
};

// --- The store -------------------------------------------------------------------

enum TIdCookieAccess { caRead, caReadWrite };

// The store's lookup list: one line per stored cookie, in the order the
// cookies were first stored; each line keeps the name text it was entered
// with and carries its record.
class WIREBENCH_EXPORT TIdCookieList {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  const String& Names(int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)).Name; }
  TIdCookieRFC2109* Cookies(int AIndex) const {
    return FItems.at(static_cast<size_t>(AIndex)).Cookie;
  }
  // Index of the line that carries this very record; -1 when none.
  int IndexOfCookie(const TIdNetscapeCookie* ACookie) const;

 private:
  friend class TIdCookies;
  struct TLine {
    String Name;
    TIdCookieRFC2109* Cookie;
    String DomainKey;  // the domain the line was entered under, folded
  };
  std::vector<TLine> FItems;
};

// The cookie store: it owns every record created through it and keeps the
// stored ones in the lookup list, guarded by a multi-reader, single-writer
// lock (the item list too is changed only under the write lock). A cookie is
// identified by name (without regard to case), domain and path, so sites
// that use the same cookie name keep their own cookies. At most
// kMaxCookiesPerDomain cookies per domain (a host-only cookie's domain is
// its host) and kMaxCookies in all are kept; the least recently used go
// first.
class WIREBENCH_EXPORT TIdCookies {
 public:
  explicit TIdCookies(TComponent* AOwner = nullptr);
  ~TIdCookies();
  TIdCookies(const TIdCookies&) = delete;
  TIdCookies& operator=(const TIdCookies&) = delete;

  TComponent* Owner() const { return FOwner; }

  // A new record in the store, not yet in the lookup list.
  TIdCookieRFC2109* Add();
  TIdCookieRFC2965* Add2();

  // Enters a record of this store in the lookup list, replacing the stored
  // cookie of the same name, domain and path. When ASource is a plain-http
  // URL, a stored Secure cookie is not replaced. A record that is malformed
  // or already expired is not stored (an expired one deletes its stored
  // namesake) and is freed: the result is then false.
  bool AddCookie(TIdCookieRFC2109* ACookie, const TIdURI* ASource = nullptr);
  // The same for a record made outside the store, which it takes over.
  // Returns the stored record, or null when it was refused (and freed).
  TIdCookieRFC2109* AddCookie(std::unique_ptr<TIdCookieRFC2109> ACookie,
                              const TIdURI* ASource = nullptr);

  // Server text parsed, defaults from AURI (which may be absent), entered.
  // With a URL, the guards against one site setting another's cookies apply;
  // a refused cookie gives null.
  TIdCookieRFC2109* AddServerCookie(const String& ACookie, const TIdURI* AURI);
  TIdCookieRFC2965* AddServerCookie2(const String& ACookie, const TIdURI* AURI);
  void AddServerCookies(const String& ACookies, const TIdURI* AURI);
  void AddServerCookies(const TStrings& ACookies, const TIdURI* AURI);

  // Client text ("Cookie" header values).
  TIdCookieRFC2109* AddClientCookie(const String& ACookie);
  // Parsed into a record of the store that is not entered in the lookup list.
  TIdCookieRFC2965* AddClientCookie2(const String& ACookie);
  void AddClientCookies(const String& ACookies);
  void AddClientCookies(const TStrings& ACookies);
  void AddClientCookies2(const String& ACookies);
  void AddClientCookies2(const TStrings& ACookies);

  // Copies of ASource's stored cookies, entered in order.
  void AddCookies(const TIdCookies* ASource);
  // Clear, then AddCookies from ASource (which may be absent).
  void Assign(const TIdCookies* ASource);

  // First record index at or after FirstIndex with that name (and covering
  // AHost); -1 when none.
  int GetCookieIndex(int FirstIndex, StringView AName) const;
  int GetCookieIndex(int FirstIndex, StringView AName, StringView AHost) const;

  // All records of the store, stored or not. Reading them while another
  // thread adds is the caller's to lock (LockCookieList).
  int Count() const { return static_cast<int>(FItems.size()); }
  TIdNetscapeCookie* Items(int AIndex) const {
    return FItems.at(static_cast<size_t>(AIndex)).get();
  }

  // Takes the record out of the lookup list and the store and frees it.
  void FreeCookie(TIdNetscapeCookie* ACookie);
  void Clear();
  // Frees every stored cookie whose expiry has passed.
  void PurgeExpiredCookies();
  // The same, but only when the earliest expiry in the store has passed: a
  // request's hot path then takes no write lock, and reads no clock while
  // no stored cookie expires.
  void PurgeExpiredCookiesWhenDue();

  TIdCookieList& LockCookieList(TIdCookieAccess AAccessType);
  // Releasing the write lock takes note of expiries changed under it.
  void UnlockCookieList(TIdCookieAccess AAccessType);

  // Marks a stored cookie as just sent; callers hold the read lock.
  void MarkUsed(const TIdNetscapeCookie& ACookie) const;

 private:
  template <class T>
  T* AddNew();
  template <class T>
  std::unique_ptr<T> NewRecord() {
    return std::make_unique<T>(this);
  }
  template <class T>
  T* AddParsedServerCookie(const String& ACookie, const TIdURI* AURI);
  template <class T>
  T* AddParsedClientCookie(const String& ACookie, bool AEnter);
  template <class T>
  void AddClientCookieList(const String& ACookies);

  // Callers hold the write lock.
  TIdCookieRFC2109* Enter(TIdCookieRFC2109* ACookie, const TIdURI* ASource);
  void RemoveLine(int AIndex);
  void RemoveRecord(TIdNetscapeCookie* ACookie);
  void EvictFor(const String& ADomainKey);
  // The earliest expiry of the lookup list's records, kept anew.
  void RecountEarliestExpiry();
  void NoteExpiry(const TIdNetscapeCookie& ACookie);
  // A stamp newer than every use so far.
  uint64_t NextEntryStamp();
  // Copies of the stored cookies, made for ATarget.
  std::vector<std::unique_ptr<TIdCookieRFC2109>> Snapshot(TIdCookies* ATarget) const;

  TComponent* FOwner;
  std::vector<std::unique_ptr<TIdNetscapeCookie>> FItems;
  TIdCookieList FCookieList;
  // The lookup list's records by domain, each in lookup-list order, so that
  // finding a cookie's namesake and the oldest of a domain stays cheap
  // however many cookies a response sets.
  std::unordered_map<String, std::vector<TIdCookieRFC2109*>> FByDomain;
  // The use clock: entries advance it, so that a send between two entries
  // ranks between them; sends only read it.
  std::atomic<uint64_t> FUseClock{0};
  // No stored cookie expires before this (local time); written under the
  // write lock, read without a lock. A cookie that leaves the store may
  // leave it too early, which costs one purge that finds nothing.
  std::atomic<TDateTime> FEarliestExpiry{kNoExpiry};
  static constexpr TDateTime kNoExpiry = 1.0e300;
  mutable TMultiReadExclusiveWriteSynchronizer FRWLock;
};

}  // namespace wb
