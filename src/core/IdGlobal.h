// Byte arrays, text encodings and string helpers used throughout the library.
#pragma once

#include "core/IdGlobalBytes.h"
#include "core/IdGlobalStrings.h"
