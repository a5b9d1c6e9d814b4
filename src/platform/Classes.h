// The class library's run-time types: streams and string lists.
#pragma once

#include "platform/ClassesStreams.h"
#include "platform/ClassesStrings.h"
