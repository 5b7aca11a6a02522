#include "sync/trust.h"

#include <functional>

namespace norvo::sync {
namespace {

std::size_t mix(std::size_t seed, std::size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

}  // namespace

std::size_t hashOf(const TrustedKey& key) {
  const std::hash<std::string> text;
  return mix(text(key.host), text(key.key));
}

std::size_t hashOf(const KeyTrust& trust) {
  const double seconds = trust.trusted.seconds == 0 ? 0.0 : trust.trusted.seconds;
  return mix(std::hash<double>{}(seconds), std::hash<std::string>{}(trust.device));
}

}  // namespace norvo::sync
