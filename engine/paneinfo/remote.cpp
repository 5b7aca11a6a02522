/*
 * Finds the host in an ssh command line in two steps: sshDestination skips options and their
 * values to reach the destination word, and hostOf strips scheme, path, port, user and brackets
 * from it.
 */
#include "engine/paneinfo/remote.h"

#include "engine/paneinfo/program.h"

namespace norvo::paneinfo {

namespace {

// The options of ssh that take a value.
constexpr std::string_view kValueOptions = "BbcDEeFIiJLlmOoPpQRSWw";

}  // namespace

std::string remoteHost(const std::vector<std::string>& args) {
  if (args.empty() || baseName(args.front()) != "ssh") return {};
  std::optional<std::string> dest = sshDestination({args.begin() + 1, args.end()});
  return dest ? hostOf(*dest) : std::string();
}

std::optional<std::string> sshDestination(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      if (i + 1 < words.size()) return words[i + 1];
      return std::nullopt;
    }
    // An empty word or a lone "-" counts as the destination, not as an option.
    if (w.empty() || w.front() != '-' || w == "-") return w;
    // Letters may be bundled: in "-vp 22" the v takes no value and the p ends the word, so "22" is
    // skipped; in "-p2222" the value is in the word itself and nothing more is skipped.
    for (std::size_t k = 1; k < w.size(); ++k) {
      if (kValueOptions.find(w[k]) == std::string_view::npos) continue;
      if (k + 1 == w.size()) ++i;  // the value is the next word
      break;
    }
  }
  return std::nullopt;
}

std::string hostOf(std::string_view destination) {
  std::string_view d = destination;
  constexpr std::string_view kScheme = "ssh://";
  if (d.substr(0, kScheme.size()) == kScheme) {
    d.remove_prefix(kScheme.size());
    d = d.substr(0, d.find('/'));
    std::size_t colon = d.rfind(':');
    // A colon with "]" after it belongs to an IPv6 address: "[::1]" stays whole, "[::1]:22" loses
    // ":22".
    if (colon != std::string_view::npos && d.substr(colon + 1).find(']') == std::string_view::npos)
      d = d.substr(0, colon);
  }
  std::size_t at = d.rfind('@');
  if (at != std::string_view::npos) d.remove_prefix(at + 1);
  while (!d.empty() && (d.front() == '[' || d.front() == ']')) d.remove_prefix(1);
  while (!d.empty() && (d.back() == '[' || d.back() == ']')) d.remove_suffix(1);
  return std::string(d);
}

}  // namespace norvo::paneinfo
