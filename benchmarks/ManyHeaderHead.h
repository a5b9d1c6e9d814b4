// The response head of a busy site: a hundred header lines of varied names
// and lengths, a few of them typed fields the client fills in. Shared by the
// end-to-end comparison and the head micro benchmark, so that both time the
// same head.
#pragma once

#include <string>

namespace wb::benchmarks {

constexpr int kManyHeaderLines = 100;

// The header lines, each ending in CR LF, without the status line and the
// blank line; the last is "Content-Length: ABodyLength".
inline std::string ManyHeaderLines(size_t ABodyLength) {
  std::string head = "Content-Type: text/plain; charset=utf-8\r\n";
  head += "Date: Tue, 15 Nov 1994 08:12:31 GMT\r\nCache-Control: no-cache\r\n";
  head += "Set-Cookie: session=abc123; Path=/; HttpOnly\r\nServer: loopback\r\n";
  for (int i = 5; i < kManyHeaderLines - 1; ++i) {
    head += "X-Trace-" + std::to_string(i) + ": ";
    head.append(static_cast<size_t>(8 + (i * 37) % 60), static_cast<char>('a' + i % 26));
    head += "\r\n";
  }
  return head + "Content-Length: " + std::to_string(ABodyLength) + "\r\n";
}

}  // namespace wb::benchmarks
