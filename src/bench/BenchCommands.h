// The test bench's six commands, without a window, so that the window and
// the terminal run the same code.
//
// Each command takes the client, the site settings and what the text box
// holds now, and returns what the text box holds afterwards. A failure is an
// exception that leaves the command; the caller then keeps the old text.
// Settings are read before anything is sent, so a missing one sends nothing.
//
// Every command goes from the body's bytes to text by its own route:
//   login, get  the whole body as UTF-8 (a string stream);
//   memory      the body as a zero-terminated UTF-8 byte string, appended as
//               a new line;
//   stock       a byte-order mark, else the system ANSI code page;
//   charset     the text the client decoded by the declared charset, its
//               UTF-16 storage read back as a zero-terminated UTF-8 string;
//   agent       switches the User-Agent; the text stays.
// Invalid UTF-8 shows as U+FFFD, so the ASCII parts of a page in another
// charset stay readable.
#pragma once

#include <optional>
#include <string_view>

#include "bench/Settings.h"
#include "http/IdHTTP.h"
#include "platform/Types.h"

namespace wb {

enum class TBenchCommand { Login, Get, Memory, Stock, Charset, Agent };

// Which User-Agent the next "agent" command sets; starts true and lasts for
// the whole run.
extern bool UseShortUserAgent;

inline constexpr char16_t kLongUserAgent[] = u"Mozilla/3.0 (compatible; Wirebench Library)";
inline constexpr char16_t kShortUserAgent[] = u"Mozilla/3.0 (compatible)";

// The settings the window's client is created with.
void ApplyStoredSettings(TIdHTTP& AHTTP);

// "login", "get", "memory", "stock", "charset", "agent".
std::string_view BenchCommandName(TBenchCommand ACommand);
std::optional<TBenchCommand> BenchCommandByName(std::string_view AName);

String RunBenchCommand(TBenchCommand ACommand, TIdHTTP& AHTTP, const TBenchSettings& ASettings,
                       const String& AText);

String LoginPost(TIdHTTP& AHTTP, const TBenchSettings& ASettings);
String ForumGet(TIdHTTP& AHTTP, const TBenchSettings& ASettings);
String ForumGetMemoryStream(TIdHTTP& AHTTP, const TBenchSettings& ASettings, const String& AText);
// The line that the memory command adds: the body up to its first zero byte.
String ForumGetMemoryStreamLine(TIdHTTP& AHTTP, const TBenchSettings& ASettings);
String StockExchangePost(TIdHTTP& AHTTP, const TBenchSettings& ASettings);
String ForumGetCharsetMismatch(TIdHTTP& AHTTP, const TBenchSettings& ASettings);
void ChangeUserAgent(TIdHTTP& AHTTP);

// What a text box holds after a line is added to AText: like a multi-line
// edit's line list, the line goes after a final line break, or after a new
// one, and ends with a break of its own when it follows one.
String AppendLine(const String& AText, const String& ALine);

}  // namespace wb
