/*
 * Combines the hashes of a record's two fields into one value, which the std::hash specializations
 * in the header return.
 */
#include "sync/trust.h"

#include <functional>

#include "base/hash.h"

namespace norvo::sync {

std::size_t hashOf(const TrustedKey& key) {
  const std::hash<std::string> text;
  return base::hashCombine(text(key.host), text(key.key));
}

std::size_t hashOf(const KeyTrust& trust) {
  return base::hashCombine(base::hashDouble(trust.trusted.seconds), std::hash<std::string>{}(trust.device));
}

}  // namespace norvo::sync
