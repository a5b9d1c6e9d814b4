#include "cli/CliExit.h"

#include <string_view>

namespace wb {

namespace {

// One status as a text lists it: the number, then its phrase, which ends
// with the separator to the next one.
struct TExitPhrase {
  TCliExit Code;
  std::string_view Text;
};

constexpr TExitPhrase kFetchUsage[] = {
    {kExitOk, "success, "},
    {kExitFailure, "other failure, "},
    {kExitUsage, "usage error, "},
    {kExitHttpError, "HTTP error status, "},
    {kExitTransfer,
     "network, socket or time-out error, or a body cut short, badly framed, or (--compressed) "
     "not decodable or past the limit."},
};

constexpr TExitPhrase kFetchMan[] = {
    {kExitOk, "on success, "},
    {kExitFailure, "on another failure, "},
    {kExitUsage, "on a usage error, "},
    {kExitHttpError,
     "on an HTTP\nerror status (the status line goes to standard error; also a final 401 to\n"
     "refused\n.B \\-u\ncredentials), and "},
    {kExitTransfer,
     "on a network, socket, TLS or time-out error, or a body cut\nshort, badly framed or (with\n"
     ".BR \\-\\-compressed )\nnot decodable or past the limit; what arrived is still written. "
     "The first\nfailure stops the list.\n"},
};

constexpr TExitPhrase kBenchMan[] = {
    {kExitOk, "when every command succeeded, "},
    {kExitFailure, "when one failed and "},
    {kExitUsage, "on a usage\nerror.\n"},
};

template <size_t N>
std::string Listed(const TExitPhrase (&APhrases)[N]) {
  std::string text;
  for (const TExitPhrase& phrase : APhrases) {
    text += std::to_string(phrase.Code) + " ";
    text += phrase.Text;
  }
  return text;
}

// AText broken at blanks into lines of at most AWidth characters.
std::string Wrapped(std::string_view AText, size_t AWidth) {
  std::string text;
  size_t lineStart = 0;
  size_t start = 0;
  while (start < AText.size()) {
    size_t end = AText.find(' ', start);
    if (end == std::string_view::npos) end = AText.size();
    const std::string_view word = AText.substr(start, end - start);
    if (text.size() > lineStart && text.size() - lineStart + 1 + word.size() > AWidth) {
      text += '\n';
      lineStart = text.size();
    } else if (text.size() > lineStart) {
      text += ' ';
    }
    text += word;
    start = end + 1;
  }
  return text + "\n";
}

}  // namespace

std::string FetchExitStatusUsage() {
  return Wrapped("Exit status: " + Listed(kFetchUsage), 72);
}

std::string ExitStatusManText() {
  return ".B fetch\nexits " + Listed(kFetchMan) + ".PP\n.B bench\nexits " + Listed(kBenchMan);
}

}  // namespace wb
