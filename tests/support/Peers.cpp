/*
 * Decides from the CI variable whether a missing peer fails or skips a test, and builds the reason
 * for each missing peer, naming how to install it.
 */
#include "support/Peers.h"

#include <cstdlib>

#include "support/ExternalServers.h"

namespace wb::test {

bool UnderCi() {
  const char* value = std::getenv("CI");
  if (value == nullptr) return false;
  std::string text(value);
  // Lower-cases ASCII letters only, so "TRUE" passes but "yes" does not.
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text == "true" || text == "1";
}

std::string NginxMissing() {
  return NginxServer::Binary() + " is missing: apt-get install nginx-light";
}

std::string PythonMissing() {
  return "python3 is missing (looked for " + PythonHttpServer::Searched() +
         "): apt-get install python3";
}

std::string Ipv6LoopbackMissing() {
  return "no IPv6 loopback: cannot listen on ::1";
}

}  // namespace wb::test
