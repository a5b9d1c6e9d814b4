/*
 * Defines the root class's Toss, which throws an EIdException carrying AMsg.
 */
#include "core/IdException.h"

namespace wb {

void EIdException::Toss(const String& AMsg) {
  throw EIdException(AMsg);
}

}  // namespace wb
