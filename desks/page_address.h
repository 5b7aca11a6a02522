// Web addresses as a page beside a shell reads them: the parts of an address
// (RFC 3986's generic syntax, kept percent-encoded as written), the port of
// a page's own host an address names (`LocalPage`), a page's path with its
// query and fragment, and what the text typed into a page's address field
// opens: an address, or a search with the engine in force.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/app_choices.h"

namespace norvo::desks {

// The parts of an absolute address or a relative reference. Every part is
// kept as written, so still percent-encoded; the brackets of an IPv6 host
// stay on.
struct WebAddress {
  std::string scheme;               // empty for a relative reference
  std::optional<std::string> host;  // none without an authority
  std::optional<std::int64_t> port; // none when the address names none
  std::string path;
  std::optional<std::string> query;     // present even when empty ("?")
  std::optional<std::string> fragment;  // present even when empty ("#")

  // The host decoded and lower-cased, brackets removed; empty without one.
  std::string plainHost() const;
};

// None when the text is not an address: a space, a control or another
// character an address must escape, a bad percent escape, a port that is
// not a number.
std::optional<WebAddress> parseWebAddress(std::string_view text);

// The names under which a page's host reaches itself.
inline constexpr std::array<std::string_view, 5> kLocalHostNames{"localhost", "127.0.0.1", "0.0.0.0", "::1", "[::1]"};
bool isLocalHostName(std::string_view name);

// The path of an address with its query and fragment, percent-encoded; "/"
// for an empty path. "http://h:1?a" gives "/?a", "http://h:1/x?" gives "/x?".
std::string pagePath(const WebAddress& address);
std::string pagePath(std::string_view address);

// A port on the host of a page, and a path on it.
struct LocalPage {
  std::uint32_t port = 0;  // 1…65535
  std::string path;        // with query and fragment; "/" when empty

  // An "http" address (never "https") on one of the local host names, with
  // a port from 1 to 65535, 80 when it names none; none for anything else.
  static std::optional<LocalPage> of(std::string_view address);

  friend bool operator==(const LocalPage&, const LocalPage&) = default;
};

// The engine's search page with `text` as its one query item "q", encoded
// as a query value (a space is %20).
std::string searchAddress(settings::SearchEngine engine, std::string_view text);

// What the text typed into a page's address field opens: an address with a
// scheme as it stands, a local host name as "http://", a word with a dot as
// "https://", anything else (or with an inner space) a search; none for
// text that is only white space.
std::optional<std::string> typedAddress(std::string_view text, settings::SearchEngine engine);

}  // namespace norvo::desks
