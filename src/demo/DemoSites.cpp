/*
 * Implements both demo sites as one request handler run by a DemoServer on two loopback listeners.
 * Start builds the server, gives it a TLS context from a new DemoAuthority when https is asked
 * for, binds the forum listener and then the stock listener, and starts the server's thread. Each
 * request is recorded by path and then routed by listener index to the forum or the stock handler.
 * The recorded heads and the session table share FMutex, because the handler runs on the server's
 * thread while LastRequestHead may be called from another.
 */
#include "demo/DemoSites.h"

#include <charconv>
#include <optional>
#include <stdexcept>

#include "demo/DemoPages.h"
#include "platform/AsciiText.h"

namespace wb {

using namespace demo;

namespace {

constexpr char kLoginPath[] = "/userlogin.php";
constexpr char kStockPath[] = "/ch/trading/indices/MI_5MINS_HIST/MI_5MINS_HIST.php";
constexpr char kSessionCookie[] = "ruma_sid";
constexpr char kDemoUser[] = "demo";
constexpr size_t kPasswordLength = 20;
constexpr size_t kSessionTokenBytes = 16;
// Both tables are filled by clients, so they are capped; the oldest entry
// gives way.
constexpr size_t kMaxSessions = 256;
constexpr size_t kMaxRecordedPaths = 256;
constexpr size_t kForumListener = 0;

// Every page is sent with Cache-Control no-cache; ACharset changes only the charset parameter,
// which the stock page sets to big5 to match its converted bytes.
HttpResponse HtmlResponse(int AStatus, std::string ABody, const char* ACharset = "utf-8") {
  return HttpResponse{AStatus,
                      {{"Content-Type", std::string("text/html; charset=") + ACharset},
                       {"Cache-Control", "no-cache"}},
                      std::move(ABody)};
}

HttpResponse MethodNotAllowed(const char* AAllow) {
  HttpResponse r = HtmlResponse(405, "<html><body><h1>405 Method Not Allowed</h1></body></html>\n");
  r.Headers.emplace_back("Allow", AAllow);
  return r;
}

// Cuts at the first '?', or keeps the whole text when there is none, because find then gives npos
// and substr takes everything; "/a?b?c" gives "/a".
std::string WithoutQuery(const std::string& APath) {
  return APath.substr(0, APath.find('?'));
}

// A small decimal number of at most AMaxDigits digits within [AMin, AMax].
std::optional<int> SmallNumber(std::string_view AText, size_t AMaxDigits, int AMin, int AMax) {
  // The digit cap runs before from_chars, so an over-long value is refused without parsing and
  // cannot overflow int. from_chars must consume every character, so "12x" fails, and "-5" parses
  // but falls outside the range. Example: "007" with 3 digits and [1, 200] gives 7.
  if (AText.empty() || AText.size() > AMaxDigits) return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  if (ec != std::errc() || end != AText.data() + AText.size()) return std::nullopt;
  if (value < AMin || value > AMax) return std::nullopt;
  return value;
}

}  // namespace

DemoSites::DemoSites() : FUserName(kDemoUser), FPassword(RandomAlphanumeric(kPasswordLength)) {}

DemoSites::~DemoSites() {
  Stop();
}

std::unique_ptr<DemoSites> DemoSites::Start(uint16_t AForumPort, uint16_t AStockPort,
                                            DemoScheme AScheme) {
  // Fail at start, not at the first request, when iconv lacks Big5.
  Utf8ToBig5(StockPageUtf8(100, 6));
  // Plain new is used because the constructor is private, which std::make_unique cannot reach.
  std::unique_ptr<DemoSites> sites(new DemoSites());
  DemoSites* self = sites.get();
  sites->FServer =
      std::make_unique<DemoServer>([self](const HttpRequest& r) { return self->Handle(r); });
  if (AScheme == DemoScheme::Https) {
    sites->FAuthority = std::make_unique<DemoAuthority>();
    sites->FServer->UseTls(sites->FAuthority->ServerContext());
  }
  // The forum listener must be added first: Handle treats listener index 0 as the forum, so
  // swapping these two lines would swap the sites.
  sites->FForumPort = sites->FServer->AddListener(AForumPort);
  sites->FStockPort = sites->FServer->AddListener(AStockPort);
  sites->FServer->Start();
  return sites;
}

void DemoSites::Stop() {
  if (FServer) FServer->Stop();
}

std::string DemoSites::HostSetting(uint16_t APort) const {
  return std::string(Https() ? "https://" : "") + "127.0.0.1:" + std::to_string(APort);
}

std::string DemoSites::ForumHost() const {
  return HostSetting(FForumPort);
}

std::string DemoSites::StockHost() const {
  return HostSetting(FStockPort);
}

std::string DemoSites::CAFile() const {
  return FAuthority ? FAuthority->CAFile() : std::string();
}

std::string DemoSites::LastRequestHead(const std::string& APath) const {
  std::lock_guard lock(FMutex);
  // Recorded keys are request paths, which already lack the query, so the argument is cut the same
  // way before the lookup.
  const auto it = FLastHeads.find(WithoutQuery(APath));
  return it == FLastHeads.end() ? std::string() : it->second;
}

void DemoSites::RecordHead(const HttpRequest& ARequest) {
  std::lock_guard lock(FMutex);
  // A path seen before is overwritten in place and keeps its place in FHeadOrder, so eviction goes
  // by first recording, not by the latest request. With 256 paths stored, a new path drops the
  // earliest one first seen, even if that path was just requested again.
  auto it = FLastHeads.find(ARequest.Path);
  if (it != FLastHeads.end()) {
    it->second = ARequest.Head;
    return;
  }
  if (FLastHeads.size() >= kMaxRecordedPaths) {
    FLastHeads.erase(FHeadOrder.front());
    FHeadOrder.pop_front();
  }
  FLastHeads.emplace(ARequest.Path, ARequest.Head);
  FHeadOrder.push_back(ARequest.Path);
}

HttpResponse DemoSites::Handle(const HttpRequest& ARequest) {
  RecordHead(ARequest);
  return ARequest.Listener == kForumListener ? HandleForum(ARequest) : HandleStock(ARequest);
}

HttpResponse DemoSites::HandleForum(const HttpRequest& ARequest) {
  const bool isGet = ARequest.Method == "GET" || ARequest.Method == "HEAD";
  if (ARequest.Path == "/") {
    return isGet ? HandleFrontPage(ARequest) : MethodNotAllowed("GET, HEAD");
  }
  if (ARequest.Path == kLoginPath) {
    if (ARequest.Method == "POST") return HandleLogin(ARequest);
    return isGet ? HtmlResponse(200, LoginFormPage()) : MethodNotAllowed("GET, HEAD, POST");
  }
  return HtmlResponse(404, NotFoundPage());
}

HttpResponse DemoSites::HandleFrontPage(const HttpRequest& ARequest) {
  return HtmlResponse(200, ForumFrontPage(SessionUser(ARequest)));
}

HttpResponse DemoSites::HandleLogin(const HttpRequest& ARequest) {
  // The bench's form post percent-encodes everything after the first "="
  // but leaves "&" and "=" alone, so ordinary form parsing reads both that
  // and a plain form the same way.
  const FormFields fields = ParseForm(ARequest.Body);
  // Both comparisons run before they are combined, so a wrong user name does not skip the password
  // comparison.
  const bool userOk = ConstantTimeEquals(FUserName, FormValue(fields, "venderName"));
  const bool passwordOk = ConstantTimeEquals(FPassword, FormValue(fields, "venderPwd"));
  const bool ok = userOk && passwordOk;
  HttpResponse response = HtmlResponse(200, LoginResultPage(ok, FUserName));
  if (ok) {
    // The cookie is set only on success; a failed login still gets status 200 with the result
    // page.
    response.Headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=" +
                                                    NewSession(FUserName) + "; Path=/; HttpOnly");
  }
  return response;
}

HttpResponse DemoSites::HandleStock(const HttpRequest& ARequest) {
  if (ARequest.Path != kStockPath) return HtmlResponse(404, NotFoundPage());
  if (ARequest.Method != "GET" && ARequest.Method != "HEAD" && ARequest.Method != "POST") {
    return MethodNotAllowed("GET, HEAD, POST");
  }
  // Body fields come first, so they win over the same names in the query.
  FormFields fields = ARequest.Method == "POST" ? ParseForm(ARequest.Body) : FormFields{};
  for (auto& field : ParseForm(ARequest.Query)) fields.push_back(std::move(field));
  const std::string yearText = FormValue(fields, "myear");
  const std::string monthText = FormValue(fields, "mmon");
  // Missing fields fall back to year 100 and month 06; a value outside 1-200 or 1-12, e.g.
  // myear=201, gives 400 instead of a page.
  const auto year = SmallNumber(yearText.empty() ? "100" : yearText, 3, 1, 200);
  const auto month = SmallNumber(monthText.empty() ? "06" : monthText, 2, 1, 12);
  if (!year || !month) {
    return HtmlResponse(400,
                        "<html><body><h1>400 Bad Request</h1><p>myear must be a ROC year "
                        "(1-200) and mmon a month (1-12).</p></body></html>\n");
  }
  return HtmlResponse(200, Utf8ToBig5(StockPageUtf8(*year, *month)), "big5");
}

std::string DemoSites::NewSession(const std::string& AUser) {
  std::string token = RandomHex(kSessionTokenBytes);
  std::lock_guard lock(FMutex);
  // Once 256 sessions exist, the oldest issued token is dropped, which logs its client out.
  if (FSessions.size() >= kMaxSessions) {
    FSessions.erase(FSessionOrder.front());
    FSessionOrder.pop_front();
  }
  FSessions.emplace(token, AUser);
  FSessionOrder.push_back(token);
  return token;
}

std::string DemoSites::SessionUser(const HttpRequest& ARequest) const {
  std::lock_guard lock(FMutex);
  // Every Cookie header is scanned, split on ';' and trimmed; the cookie name must match exactly,
  // case included. For "a=1; ruma_sid=abc" the second pair is tried with token "abc"; an unknown
  // token does not end the scan, and the first known token wins.
  for (const auto& [name, value] : ARequest.Headers) {
    if (!SameAsciiNoCase(name, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t semi = rest.find(';');
      const std::string_view pair = TrimSpaceTab(rest.substr(0, semi));
      const size_t eq = pair.find('=');
      if (eq != std::string_view::npos && pair.substr(0, eq) == kSessionCookie) {
        const auto it = FSessions.find(std::string(pair.substr(eq + 1)));
        if (it != FSessions.end()) return it->second;
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return {};
}

}  // namespace wb
