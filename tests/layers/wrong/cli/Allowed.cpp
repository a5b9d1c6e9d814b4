#include "bench/BenchCommands.h"
#include "demo/DemoSites.h"
#include "http/IdHTTP.h"
