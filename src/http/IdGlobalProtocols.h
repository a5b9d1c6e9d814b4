// Protocol helpers: header value parsing, Internet dates and META tags.
#pragma once

#include "http/IdGlobalProtocolsDates.h"
#include "http/IdGlobalProtocolsHeaders.h"
#include "http/IdGlobalProtocolsMeta.h"
