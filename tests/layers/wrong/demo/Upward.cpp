#include "demo/DemoPages.h"
#include "platform/AsciiText.h"
  #  include "bench/Settings.h"
