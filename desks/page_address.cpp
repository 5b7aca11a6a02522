/*
 * Splits address text into its parts, and decides from them which local page an address names and
 * what typed text opens. parseWebAddress checks the characters and escapes first, then cuts off
 * the fragment and query before it reads scheme, authority and path. The parts stay encoded;
 * plainHost decodes the host so that LocalPage::of can compare it. typedAddress puts a scheme
 * before text that lacks one, tries the parser on the result, and otherwise may fall back to
 * searchAddress.
 */
#include "desks/page_address.h"

#include <algorithm>
#include <cctype>

namespace norvo::desks {

namespace {

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
  // above 0x7F can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Needs a character that isHexDigit accepts; others give a meaningless number. 'b' and 'B' both
// give 11.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// The characters an address may hold as they are: unreserved, the general
// and sub-delimiters, and '%' opening an escape.
bool addressCharacter(char c) {
  if (std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool wellFormed(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!addressCharacter(text[i])) return false;
    // An escape needs two characters after the '%', so "a%2" fails on length before text[i + 2] is
    // read.
    if (text[i] == '%' && (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])))
      return false;
  }
  return true;
}

// Checks only that two characters follow a '%', not that they are hex digits; wellFormed has to
// have passed the text. Decodes once: "%2541" gives "%41", not "A".
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A scheme: a letter, then letters, digits, '+', '-' or '.'.
bool isScheme(std::string_view text) {
  if (text.empty() || std::isalpha(static_cast<unsigned char>(text.front())) == 0) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
  });
}

// Splits "userinfo@host:port" into the address's host and port.
bool readAuthority(std::string_view authority, WebAddress& address) {
  // The last '@' ends the userinfo, which is dropped. Doing this first keeps a colon in
  // "user:pw@h" from being taken for the port's.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  bool hasPort = false;
  // Colons inside brackets belong to the host, so a port is looked for only after the ']':
  // "[::1]:80" gives host "[::1]" and port "80".
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
      hasPort = true;
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    hasPort = true;
  }
  if (host.find_first_of("[]") != std::string_view::npos && !host.starts_with('[')) return false;
  address.host = std::string(host);
  // A colon with nothing after it ("h:") counts as no port.
  if (!hasPort || port.empty()) return true;
  // More digits than any port needs still read as a number out of range.
  if (port.find_first_not_of("0123456789") != std::string_view::npos || port.size() > 12) return false;
  // At most 12 digits get here, so std::stoll cannot overflow. The value is not limited to real
  // ports: 99999 is stored, and LocalPage::of does the range check.
  address.port = std::stoll(std::string(port));
  return true;
}

// Works on bytes, so a UTF-8 "é" becomes "%C3%A9". '&', '=' and '#' are escaped too, which keeps
// the text one query value.
std::string encodedQueryValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// The result is a view into `text` and is valid only as long as its characters are.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// The first piece of `text` split at `separator`, empty pieces left out;
// none when every piece is empty.
std::optional<std::string_view> firstPiece(std::string_view text, char separator) {
  std::size_t start = 0;
  while (start < text.size()) {
    // std::min turns "not found" into the end of the text, so the last piece needs no case of its
    // own. "//a/b" split at '/' skips two empty pieces and gives "a".
    const auto end = std::min(text.find(separator, start), text.size());
    if (end > start) return text.substr(start, end - start);
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string WebAddress::plainHost() const {
  if (!host) return {};
  // Decoding comes before lower-casing, so that a letter written as an escape is lowered too:
  // "%4Cocalhost" gives "localhost".
  std::string plain = lowerAscii(percentDecoded(*host));
  if (plain.size() >= 2 && plain.front() == '[' && plain.back() == ']') plain = plain.substr(1, plain.size() - 2);
  return plain;
}

std::optional<WebAddress> parseWebAddress(std::string_view text) {
  if (!wellFormed(text)) return std::nullopt;
  WebAddress address;
  // The fragment goes first because it may itself hold a '?', and the query next because it may
  // hold ':' and '/', which would mislead the steps below.
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    address.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (const auto question = text.find('?'); question != std::string_view::npos) {
    address.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  if (const auto colon = text.find(':'); colon != std::string_view::npos && isScheme(text.substr(0, colon)) &&
                                         text.substr(0, colon).find('/') == std::string_view::npos) {
    address.scheme = std::string(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const auto slash = text.find('/');
    if (!readAuthority(text.substr(0, slash), address)) return std::nullopt;
    // The slash stays on the path. Without one the path is empty, which pagePath later turns into
    // "/".
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  address.path = std::string(text);
  return address;
}

// Compares exactly, so the caller lower-cases the name first.
bool isLocalHostName(std::string_view name) {
  return std::find(kLocalHostNames.begin(), kLocalHostNames.end(), name) != kLocalHostNames.end();
}

std::string pagePath(const WebAddress& address) {
  std::string path = address.path.empty() ? "/" : address.path;
  if (address.query) path += "?" + *address.query;
  if (address.fragment) path += "#" + *address.fragment;
  return path;
}

// Text that does not parse also gives "/".
std::string pagePath(std::string_view address) {
  const auto parsed = parseWebAddress(address);
  return parsed ? pagePath(*parsed) : std::string("/");
}

std::optional<LocalPage> LocalPage::of(std::string_view text) {
  const auto address = parseWebAddress(text);
  if (!address || lowerAscii(address->scheme) != "http" || !address->host) return std::nullopt;
  if (!isLocalHostName(address->plainHost())) return std::nullopt;
  const std::int64_t port = address->port.value_or(80);
  // Checked while still 64 bits wide; narrowing first could wrap a huge number into the valid
  // range.
  if (port < 1 || port > 65535) return std::nullopt;
  return LocalPage{static_cast<std::uint32_t>(port), pagePath(*address)};
}

std::string searchAddress(settings::SearchEngine engine, std::string_view text) {
  std::string_view page;
  switch (engine) {
    case settings::SearchEngine::google: page = "https://www.google.com/search"; break;
    case settings::SearchEngine::duckDuckGo: page = "https://duckduckgo.com/"; break;
    case settings::SearchEngine::bing: page = "https://www.bing.com/search"; break;
    case settings::SearchEngine::ecosia: page = "https://www.ecosia.org/search"; break;
  }
  return std::string(page) + "?q=" + encodedQueryValue(text);
}

std::optional<std::string> typedAddress(std::string_view text, settings::SearchEngine engine) {
  const std::string_view typed = trimmed(text);
  if (typed.empty()) return std::nullopt;
  if (typed.find("://") != std::string_view::npos) {
    if (const auto address = parseWebAddress(typed); address && !address->scheme.empty()) return std::string(typed);
  }
  // Finds the word to judge as a host: "localhost:3000/a" is cut to "localhost:3000", then to
  // "localhost".
  const std::string_view hostPiece = firstPiece(typed, '/').value_or(typed);
  const auto word = firstPiece(hostPiece, ':');
  const std::string hostWord = word ? lowerAscii(*word) : std::string(hostPiece);

  // Has to come before the local names: "localhost:3000 error" would otherwise match one, fail to
  // parse and open nothing.
  if (typed.find(' ') != std::string_view::npos) return searchAddress(engine, typed);
  // Splitting "[::1]:3000" at ':' leaves just "[", so a bracket at the start is enough to count as
  // local.
  if (isLocalHostName(hostWord) || hostWord.starts_with('[')) {
    std::string address = "http://" + std::string(typed);
    // A local name that does not parse, such as "localhost:abc", opens nothing, whereas
    // "example.com:abc" below becomes a search.
    if (!parseWebAddress(address)) return std::nullopt;
    return address;
  }
  if (hostWord.find('.') != std::string::npos) {
    std::string address = "https://" + std::string(typed);
    if (parseWebAddress(address)) return address;
  }
  return searchAddress(engine, typed);
}

}  // namespace norvo::desks
