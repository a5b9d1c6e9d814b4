#include "core/IdGlobal.h"
#include "demo/DemoSites.h"
