// The JSON of notices and requests, written by hand: the keys keep their
// order, and the escapes are fixed here rather than left to a library.
#include "engine/host/pushwire/pushwire.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace norvo::pushwire {
namespace {

void escapeRune(std::string& out, char32_t r) {
  switch (r) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  // Markup characters and the two line separators stay escaped so the JSON
  // can sit inside HTML or a script unchanged.
  if (r < 0x20 || r == '<' || r == '>' || r == '&' || r == 0x2028 || r == 0x2029) {
    out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(r));
    return;
  }
  base::appendUtf8(out, r);
}

void key(std::string& out, std::string_view name) {
  out += out.size() > 1 ? ",\"" : "\"";
  out += name;
  out += "\":";
}

void stringField(std::string& out, std::string_view name, std::string_view value) {
  key(out, name);
  writeJsonString(out, value);
}

void optionalField(std::string& out, std::string_view name, std::string_view value) {
  if (!value.empty()) stringField(out, name, value);
}

void numberField(std::string& out, std::string_view name, std::int64_t value) {
  key(out, name);
  out += std::to_string(value);
}

std::string cleanName(std::string_view name) { return std::string(base::utf8Prefix(cleanText(name), kNameCap)); }

}  // namespace

void writeJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t at = 0; at < s.size();) {
    escapeRune(out, base::nextUtf8(s, at));
  }
  out += '"';
}

std::string toJson(const Notification& n) {
  std::string out = "{";
  numberField(out, "v", n.v);
  stringField(out, "host_ref", n.hostRef);
  stringField(out, "keeper", n.keeper);
  optionalField(out, "shell", n.shell);
  optionalField(out, "program", n.program);
  stringField(out, "state", n.state);
  optionalField(out, "kind", n.kind);
  optionalField(out, "text", n.text);
  numberField(out, "at", n.at);
  out += '}';
  return out;
}

std::string toJson(const PushRequest& r) {
  std::string out = "{";
  stringField(out, "key_id", r.keyId);
  stringField(out, "tag", r.tag);
  key(out, "urgent");
  out += r.urgent ? "true" : "false";
  stringField(out, "interruption", r.interruption);
  stringField(out, "sealed", r.sealed);
  out += '}';
  return out;
}

base::Result<std::string> pad(Notification n) {
  n.shell = cleanName(n.shell);
  n.program = cleanName(n.program);
  n.kind = cleanName(n.kind);
  n.text = cleanText(n.text);
  for (;;) {
    std::string json = toJson(n);
    if (json.size() <= kPlaintextSize) {
      std::string padded(kPlaintextSize, ' ');
      padded.replace(0, json.size(), json);
      return padded;
    }
    if (n.text.empty())
      return base::fail(fmt::format("notification: {} bytes without text, more than {}", json.size(), kPlaintextSize));
    // Escapes make the JSON longer than the text it holds, so a cut may fall
    // short and the loop goes round again; each round shortens the text.
    const std::size_t over = json.size() - (kPlaintextSize - 1);
    n.text = over >= n.text.size() ? "" : std::string(base::utf8Prefix(n.text, n.text.size() - over));
  }
}

}  // namespace norvo::pushwire
