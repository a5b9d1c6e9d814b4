#include "platform/Types.h"
// #include "http/IdHTTP.h" (a comment is not an include)
#include "http/IdHTTP.h"
#include "../http/IdURI.h"
#include <vector>
