// Host-key trust records: which key of which host is trusted (TrustedKey),
// and when and on which device it was trusted (KeyTrust). A synced host key
// is a TrustedKey with an optional KeyTrust; the app's trust table maps one
// to the other.
#pragma once

#include <cstddef>
#include <string>

#include "hosts/date.h"

namespace norvo::sync {

struct TrustedKey {
  std::string host;  // as the core names it in its list of trusted host keys
  std::string key;   // "type base64", no comment, no line end

  bool operator==(const TrustedKey&) const = default;
};

struct KeyTrust {
  hosts::Date trusted;
  std::string device;

  bool operator==(const KeyTrust&) const = default;
};

std::size_t hashOf(const TrustedKey& key);
std::size_t hashOf(const KeyTrust& trust);

}  // namespace norvo::sync

template <>
struct std::hash<norvo::sync::TrustedKey> {
  std::size_t operator()(const norvo::sync::TrustedKey& k) const { return norvo::sync::hashOf(k); }
};
template <>
struct std::hash<norvo::sync::KeyTrust> {
  std::size_t operator()(const norvo::sync::KeyTrust& t) const { return norvo::sync::hashOf(t); }
};
