// A form POST whose cookie is kept for the next calls: the client logs in
// to the demo forum, and the session cookie it gets back goes with the
// following GET, which greets the user. The cookie manager is made by the
// program, so that it could be shared with other clients (one per thread).
//   WIREBENCH_EXAMPLE_PASSWORD=... form_login FORUM_URL USER
// The password comes from the environment, never from the command line.
#include <cstdio>
#include <cstdlib>

#include "http/IdCookieManager.h"
#include "http/IdHTTP.h"

using namespace wb;

int main(int argc, char** argv) {
  const char* password = std::getenv("WIREBENCH_EXAMPLE_PASSWORD");
  if (argc != 3 || password == nullptr) {
    std::fputs("usage: WIREBENCH_EXAMPLE_PASSWORD=... form_login FORUM_URL USER\n", stderr);
    return 2;
  }
  try {
    const String forum = FromUtf8(argv[1]);
    auto cookies = MakeComponent<TIdCookieManager>(nullptr);
    auto http = MakeComponent<TIdHTTP>(nullptr);
    http->SetCookieManager(cookies.get());
    http->SetReadTimeout(10000);

    // Name=Value lines; the client url-encodes the values and joins them with "&".
    TStringList form;
    form.Add(u"venderName=" + FromUtf8(argv[2]));
    form.Add(u"venderPwd=" + FromUtf8(password));
    http->Post(forum + u"/userlogin.php?action=post", &form);
    std::printf("login: %d, cookies kept: %d\n", http->ResponseCode(),
                cookies->CookieCollection()->Count());

    // The same client (or another one given the same manager) sends the
    // session cookie back.
    const String front = http->Get(forum + u"/");
    std::printf("%s", ToUtf8(front).c_str());
    return 0;
  } catch (const EIdException& e) {
    std::fprintf(stderr, "form_login: %s\n", e.what());
    return 1;
  }
}
