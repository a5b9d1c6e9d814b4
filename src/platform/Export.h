// What the shared library exports. It is built with hidden visibility, so
// that only the classes and functions marked WIREBENCH_EXPORT form its
// interface; the mark is harmless in the static library and in programs.
#pragma once

#define WIREBENCH_EXPORT [[gnu::visibility("default")]]
