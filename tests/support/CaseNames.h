// Names for the cases of parameterised tests, readable and the same in
// every build.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace wb::test {

// The case's index and up to 40 letters and digits of AText, other
// characters turned into "_": a test name may hold nothing else, and the
// index keeps two cases that read alike apart.
inline std::string CaseName(size_t AIndex, std::string_view AText) {
  std::string name = std::to_string(AIndex);
  if (!AText.empty()) name += '_';
  for (const char c : AText.substr(0, 40)) {
    name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  }
  return name;
}

}  // namespace wb::test
