#include "http/IdHTTP.h"
#include "app/Unit1.h"
