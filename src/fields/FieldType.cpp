#include "fields/FieldType.h"

namespace tarvix::fields {
// Skeleton: bodies follow.
}  // namespace tarvix::fields
