// A command's options as one table: each row names an option, says how its
// value is taken, and gives the lines that --help and the man page show for
// it, so that adding or changing an option is one edit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wb {

// Where a row is described, in --help or on the man page.
enum class TCliDoc : uint8_t {
  Own,     // an item of its own
  Joined,  // beside the previous row, in its item's heading ("--digest, --anyauth")
  InText,  // only in the text of the previous row's item
  Hidden,  // nowhere: an alias, or a command's own --help
};

// The describing part of a row.
struct TCliOptionDoc {
  std::string_view Group;
  char Short = 0;
  std::string_view Long;
  std::string_view Value;
  std::string_view ManValue;
  TCliDoc HelpDoc = TCliDoc::Own;
  std::string_view Help;
  TCliDoc ManDoc = TCliDoc::Own;
  std::string_view Man;
};

// One option of a command whose parser state is TTarget.
template <class TTarget>
struct TCliOption {
  // Takes the option (its value empty for a flag) into VTarget; false for a
  // value it refuses, having said why. AName is the long name.
  using TApply = bool (*)(TTarget& VTarget, std::string_view AName, std::string_view AValue);

  // The --help heading printed before this row ("Request" gives "Request:").
  std::string_view Group;
  // The letter of "-X", 0 for none.
  char Short = 0;
  // The name of "--request", without the dashes.
  std::string_view Long;
  // What the value is called in --help ("METHOD"); empty for a flag.
  std::string_view Value;
  // What the man page calls the value, when that differs.
  std::string_view ManValue;
  TApply Apply = nullptr;
  TCliDoc HelpDoc = TCliDoc::Own;
  // The --help text; its lines are separated by "\n".
  std::string_view Help;
  TCliDoc ManDoc = TCliDoc::Own;
  // The man page's text of the item (troff), each line ending with "\n".
  std::string_view Man;

  bool TakesValue() const { return !Value.empty(); }
  TCliOptionDoc Doc() const {
    return {Group, Short, Long, Value, ManValue, HelpDoc, Help, ManDoc, Man};
  }
};

// The class of a pointer to a member: TFieldOf<bool TRun::*>::Target is TRun.
template <class TField>
struct TFieldOf;
template <class TTarget, class TValue>
struct TFieldOf<TValue TTarget::*> {
  using Target = TTarget;
};

// The Apply of a flag that sets a bool field of the target:
// SetFlag<&TRun::Demo>.
template <auto Field>
bool SetFlag(typename TFieldOf<decltype(Field)>::Target& VTarget, std::string_view,
             std::string_view) {
  VTarget.*Field = true;
  return true;
}

// No two rows share a long or a short name, which would leave the second
// unreachable; checked with static_assert next to each table.
template <class TTarget, size_t N>
constexpr bool NamesUnique(const TCliOption<TTarget> (&ARows)[N]) {
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = i + 1; j < N; ++j) {
      if (ARows[i].Long == ARows[j].Long) return false;
      if (ARows[i].Short != 0 && ARows[i].Short == ARows[j].Short) return false;
    }
  }
  return true;
}

template <class TTarget, size_t N>
std::vector<TCliOptionDoc> DocsOf(const TCliOption<TTarget> (&ARows)[N]) {
  std::vector<TCliOptionDoc> docs;
  docs.reserve(N);
  for (const auto& row : ARows) docs.push_back(row.Doc());
  return docs;
}

template <class TTarget, size_t N>
const TCliOption<TTarget>* OptionByLong(const TCliOption<TTarget> (&ARows)[N],
                                        std::string_view AName) {
  for (const auto& row : ARows) {
    if (row.Long == AName) return &row;
  }
  return nullptr;
}

template <class TTarget, size_t N>
const TCliOption<TTarget>* OptionByShort(const TCliOption<TTarget> (&ARows)[N], char ALetter) {
  for (const auto& row : ARows) {
    if (row.Short != 0 && row.Short == ALetter) return &row;
  }
  return nullptr;
}

// The row that a whole argument names ("--tls", "-h"), or null.
template <class TTarget, size_t N>
const TCliOption<TTarget>* OptionNamedBy(const TCliOption<TTarget> (&ARows)[N],
                                         std::string_view AArg) {
  if (AArg.size() == 2 && AArg[0] == '-' && AArg[1] != '-') return OptionByShort(ARows, AArg[1]);
  if (AArg.starts_with("--")) return OptionByLong(ARows, AArg.substr(2));
  return nullptr;
}

// How --help sets out the options: whether a column of short names comes
// first ("-X, " or blanks), and the column where the texts start.
struct TCliUsageLayout {
  bool ShortColumn = true;
  size_t TextColumn = 27;
};

// The --help lines of the options, each group under its heading.
std::string OptionsUsage(const std::vector<TCliOptionDoc>& ADocs, TCliUsageLayout ALayout);

// "[--port N] [--seconds S] [--tls]": the options of a usage line.
std::string OptionsSynopsis(const std::vector<TCliOptionDoc>& ADocs);

// The options for a man page's SYNOPSIS: ".RB [ \-\-tls ]" lines.
std::string OptionsManSynopsis(const std::vector<TCliOptionDoc>& ADocs);

// The .TP items of a man page's options section.
std::string OptionsManText(const std::vector<TCliOptionDoc>& ADocs);

}  // namespace wb
