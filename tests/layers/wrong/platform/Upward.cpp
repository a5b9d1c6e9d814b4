// Seeded faults for the include-direction check: never compiled.
#include "core/IdGlobal.h"
