// The demo sites: loopback imitations of the forum and of the stock-exchange
// statistics page that the test bench talks to, so that every command can be
// tried on a machine with no internet.
//
// Forum (ForumHost):
//   POST /userlogin.php?action=post  form fields venderName and venderPwd;
//                                    on success sets a session cookie
//   GET  /                           UTF-8 front page, greeting a logged-in user
// Stock exchange (StockExchangeHost):
//   POST /ch/trading/indices/MI_5MINS_HIST/MI_5MINS_HIST.php  fields myear (ROC
//        year) and mmon; a Big5 page of made-up index figures for that month
// Anything else is 404.
//
// The account's password is drawn at random on every start; it is handed out
// only through Password().
//
// Over https both sites present a certificate for 127.0.0.1 and localhost
// signed by a certificate authority made for this start alone (see
// DemoTls.h); CAFile() names it for the client, and it is removed again
// when the sites are destroyed.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "demo/DemoServer.h"
#include "demo/DemoTls.h"

namespace wb {

enum class DemoScheme { Http, Https };

class DemoSites {
 public:
  // Starts both sites on 127.0.0.1; a port of 0 picks an ephemeral one.
  // Throws std::runtime_error when a port cannot be bound or, for https,
  // the certificates cannot be made.
  static std::unique_ptr<DemoSites> Start(uint16_t AForumPort = 0, uint16_t AStockPort = 0,
                                          DemoScheme AScheme = DemoScheme::Http);
  ~DemoSites();
  DemoSites(const DemoSites&) = delete;
  DemoSites& operator=(const DemoSites&) = delete;

  uint16_t ForumPort() const { return FForumPort; }
  uint16_t StockPort() const { return FStockPort; }
  // The bench's host settings for the sites: "127.0.0.1:<port>", and
  // "https://127.0.0.1:<port>" over https.
  std::string ForumHost() const;
  std::string StockHost() const;
  bool Https() const { return FAuthority != nullptr; }
  // The certificate authority that vouches for the sites over https (a
  // PEM file); empty over http.
  std::string CAFile() const;
  std::string UserName() const { return FUserName; }
  std::string Password() const { return FPassword; }
  // The raw head (request line and header lines) of the last request for
  // APath on either site; any query part of APath is ignored. Empty when
  // none was seen.
  std::string LastRequestHead(const std::string& APath) const;
  void Stop();

 private:
  DemoSites();
  demo::HttpResponse Handle(const demo::HttpRequest& ARequest);
  demo::HttpResponse HandleForum(const demo::HttpRequest& ARequest);
  demo::HttpResponse HandleStock(const demo::HttpRequest& ARequest);
  demo::HttpResponse HandleLogin(const demo::HttpRequest& ARequest);
  demo::HttpResponse HandleFrontPage(const demo::HttpRequest& ARequest);
  void RecordHead(const demo::HttpRequest& ARequest);
  std::string NewSession(const std::string& AUser);
  std::string SessionUser(const demo::HttpRequest& ARequest) const;

  std::string HostSetting(uint16_t APort) const;

  std::string FUserName;
  std::string FPassword;
  uint16_t FForumPort = 0;
  uint16_t FStockPort = 0;
  mutable std::mutex FMutex;
  std::map<std::string, std::string> FLastHeads;  // by path
  std::deque<std::string> FHeadOrder;
  std::map<std::string, std::string> FSessions;  // token -> user name
  std::deque<std::string> FSessionOrder;
  std::unique_ptr<demo::DemoAuthority> FAuthority;
  std::unique_ptr<demo::DemoServer> FServer;
};

}  // namespace wb
