// The public suffix list: the names under which anyone may register a
// domain (de, co.uk, github.io), so that no site sets cookies for all of
// them. Read from the system's publicsuffix package when it is installed,
// else libpsl's own copy; a build without libpsl has no list.
#include <memory>
#include <string>

#include "http/IdCookie.h"
#include "net/IdIOHandlerSocket.h"

#ifdef WIREBENCH_HAVE_PSL
#include <libpsl.h>
#endif

namespace wb {

#ifdef WIREBENCH_HAVE_PSL

namespace {

struct TPslFree {
  void operator()(psl_ctx_t* APsl) const { psl_free(APsl); }
};

// The list, loaded once for the process and never changed afterwards, so
// that every thread reads it without a lock.
const psl_ctx_t* SuffixList() {
  static const std::unique_ptr<psl_ctx_t, TPslFree> loaded = [] {
    // The compact form loads fastest; the text form is the same list.
    for (const char* file : {"/usr/share/publicsuffix/public_suffix_list.dafsa",
                             "/usr/share/publicsuffix/public_suffix_list.dat"}) {
      if (psl_ctx_t* psl = psl_load_file(file)) return std::unique_ptr<psl_ctx_t, TPslFree>(psl);
    }
    return std::unique_ptr<psl_ctx_t, TPslFree>();
  }();
  return loaded ? loaded.get() : psl_builtin();
}

}  // namespace

bool PublicSuffixListAvailable() {
  return SuffixList() != nullptr;
}

bool IsPublicSuffix(StringView ADomain) {
  const psl_ctx_t* psl = SuffixList();
  if (!psl || ADomain.empty()) return false;
  const std::string domain = ToUtf8(HostNameForm(ADomain));
  // Names the list does not know count as their own top-level domain ("*").
  return psl_is_public_suffix2(psl, domain.c_str(), PSL_TYPE_ANY) != 0;
}

#else

bool PublicSuffixListAvailable() {
  return false;
}

bool IsPublicSuffix(StringView) {
  return false;
}

#endif

}  // namespace wb
