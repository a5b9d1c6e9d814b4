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
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "demo/DemoServer.h"

namespace wb {

class DemoSites {
 public:
  // Starts both sites on 127.0.0.1; a port of 0 picks an ephemeral one.
  // Throws std::runtime_error when a port cannot be bound.
  static std::unique_ptr<DemoSites> Start(uint16_t AForumPort = 0, uint16_t AStockPort = 0);
  ~DemoSites();
  DemoSites(const DemoSites&) = delete;
  DemoSites& operator=(const DemoSites&) = delete;

  uint16_t ForumPort() const { return FForumPort; }
  uint16_t StockPort() const { return FStockPort; }
  // "127.0.0.1:<port>", the form the bench's host settings take.
  std::string ForumHost() const;
  std::string StockHost() const;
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

  std::string FUserName;
  std::string FPassword;
  uint16_t FForumPort = 0;
  uint16_t FStockPort = 0;
  mutable std::mutex FMutex;
  std::map<std::string, std::string> FLastHeads;  // by path
  std::deque<std::string> FHeadOrder;
  std::map<std::string, std::string> FSessions;  // token -> user name
  std::deque<std::string> FSessionOrder;
  std::unique_ptr<demo::DemoServer> FServer;
};

}  // namespace wb
