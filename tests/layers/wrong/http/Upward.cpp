#include "net/IdIOHandler.h"
#include "bench/Settings.h"
#include <QString>
