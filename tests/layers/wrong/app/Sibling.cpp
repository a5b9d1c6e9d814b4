#include "bench/BenchCommands.h"
#include "demo/DemoSites.h"
#include <QtWidgets/QWidget>
#include "cli/Cli.h"
