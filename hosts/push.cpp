/*
 * Compares rule sets through copies whose dates are levelled, sparing both originals.
 */
#include "hosts/push.h"

namespace norvo::hosts {

bool PushRules::sameIgnoringDate(const PushRules& other) const {
  PushRules a = *this, b = other;
  a.modified = b.modified = Date::distantPast();
  return a == b;
}

}  // namespace norvo::hosts
