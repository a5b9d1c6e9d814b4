// What a test does when a real peer it needs (nginx, Python, the IPv6
// loopback) is missing: under continuous integration (CI=true) that is a
// failure naming the peer, so that a suite cannot pass by skipping; on a
// developer's machine it is a skip with the reason.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/ExternalServers.h"
#include "support/Loopback.h"

namespace wb::test {

// True when the environment variable CI is "true" (any letter case) or "1".
bool UnderCi();

// Reasons, with how to get the peer.
std::string NginxMissing();
std::string PythonMissing();
std::string Ipv6LoopbackMissing();

}  // namespace wb::test

// Ends the current test: a failure under CI, else a skip; AReason says what
// is missing.
#define WB_PEER_MISSING(AReason)                                           \
  do {                                                                     \
    if (::wb::test::UnderCi()) {                                           \
      GTEST_FAIL() << "missing under CI=true: " << (AReason);              \
    } else {                                                               \
      GTEST_SKIP() << (AReason) << " (under CI=true this fails the test)"; \
    }                                                                      \
  } while (false)

#define WB_REQUIRE_NGINX()                         \
  do {                                             \
    if (!::wb::test::NginxServer::Available()) {   \
      WB_PEER_MISSING(::wb::test::NginxMissing()); \
    }                                              \
  } while (false)

#define WB_REQUIRE_PYTHON()                           \
  do {                                                \
    if (!::wb::test::PythonHttpServer::Available()) { \
      WB_PEER_MISSING(::wb::test::PythonMissing());   \
    }                                                 \
  } while (false)

#define WB_REQUIRE_IPV6_LOOPBACK()                        \
  do {                                                    \
    if (!::wb::test::Ipv6LoopbackAvailable()) {           \
      WB_PEER_MISSING(::wb::test::Ipv6LoopbackMissing()); \
    }                                                     \
  } while (false)
