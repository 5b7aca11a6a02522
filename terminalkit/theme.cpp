#include "terminalkit/theme.h"

#include <fmt/format.h>

#include "base/hex.h"
#include "base/json.h"
#include "terminal/v1/terminal.pb.h"
#include "terminalkit/contrast.h"
#include "terminalkit/shipped_themes.h"

namespace norvo::terminalkit {
namespace {

using base::Json;

// Below this relative luminance a background counts as dark.
constexpr double kDarkLuminance = 0.1791;

using base::hexValue;

std::string_view trimSpacesAndTabs(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// "#rrggbb", or "#rrggbbaa" composited over `base` when one is given.
base::Result<Rgb> readColor(const std::string& key, const std::string& value, std::optional<Rgb> base) {
  auto reject = [&] { return base::fail(key + " is not a colour: " + value); };
  std::string_view digits = trimSpacesAndTabs(value);
  if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  if (digits.size() != 6 && !(digits.size() == 8 && base)) return reject();
  std::uint32_t n = 0;
  for (char c : digits) {
    const int d = hexValue(c);
    if (d < 0) return reject();
    n = n * 16 + static_cast<std::uint32_t>(d);
  }
  if (digits.size() == 6) return n;
  const double a = (n & 0xff) / 255.0;
  const Rgb c = n >> 8;
  auto over = [&](int from, int to) { return static_cast<int>(std::round((1 - a) * from + a * to)); };
  return makeRgb(over(redOf(*base), redOf(c)), over(greenOf(*base), greenOf(c)), over(blueOf(*base), blueOf(c)));
}

// Present, a JSON string and not empty.
base::Result<std::string> requiredString(const Json& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return base::fail("no " + key);
  }
  return it->get<std::string>();
}

std::string optionalString(const Json& object, const std::string& key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

base::Result<std::optional<Rgb>> optionalColor(const Json& object, const std::string& key, Rgb background) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<Rgb>();
  if (!it->is_string()) return base::fail(key + " is not a colour");
  NORVO_ASSIGN_OR_RETURN(Rgb color, readColor(key, it->get<std::string>(), background));
  return std::optional<Rgb>(color);
}

bool isSixteenStrings(const Json& object) {
  auto it = object.find("ansi");
  if (it == object.end() || !it->is_array() || it->size() != 16) return false;
  for (const Json& entry : *it) {
    if (!entry.is_string()) return false;
  }
  return true;
}

base::Result<TerminalTheme> readTheme(const Json& object) {
  TerminalTheme::Fields f;
  NORVO_ASSIGN_OR_RETURN(std::string background, requiredString(object, "background"));
  NORVO_ASSIGN_OR_RETURN(f.background, readColor("background", background, std::nullopt));
  if (!isSixteenStrings(object)) return base::fail("ansi is not 16 colours");
  NORVO_ASSIGN_OR_RETURN(std::string appearance, requiredString(object, "appearance"));
  if (appearance == "light") {
    f.appearance = TerminalTheme::Appearance::light;
  } else if (appearance == "dark") {
    f.appearance = TerminalTheme::Appearance::dark;
  } else {
    return base::fail("appearance is neither light nor dark");
  }
  NORVO_ASSIGN_OR_RETURN(f.id, requiredString(object, "id"));
  NORVO_ASSIGN_OR_RETURN(f.name, requiredString(object, "name"));
  f.family = optionalString(object, "family");
  NORVO_ASSIGN_OR_RETURN(std::string foreground, requiredString(object, "foreground"));
  NORVO_ASSIGN_OR_RETURN(f.foreground, readColor("foreground", foreground, f.background));
  NORVO_ASSIGN_OR_RETURN(f.cursor, optionalColor(object, "cursor", f.background));
  NORVO_ASSIGN_OR_RETURN(f.cursorText, optionalColor(object, "cursorText", f.background));
  NORVO_ASSIGN_OR_RETURN(f.selectionBackground, optionalColor(object, "selectionBackground", f.background));
  NORVO_ASSIGN_OR_RETURN(f.selectionForeground, optionalColor(object, "selectionForeground", f.background));
  const Json& ansi = object.at("ansi");
  for (std::size_t i = 0; i < 16; ++i) {
    NORVO_ASSIGN_OR_RETURN(f.ansi[i], readColor(fmt::format("ansi {}", i), ansi[i].get<std::string>(), f.background));
  }
  f.source = optionalString(object, "source");
  f.converted = optionalString(object, "converted");
  return TerminalTheme(std::move(f));
}

std::string colorText(Rgb color) { return fmt::format("\"#{:06x}\"", color & 0xffffff); }

std::string optionalColorText(const std::optional<Rgb>& color) { return color ? colorText(*color) : "null"; }

std::string jsonString(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::shared_ptr<const TerminalThemeColors> makeColors(const TerminalTheme::Fields& f) {
  auto colors = std::make_shared<TerminalThemeColors>();
  colors->foreground = f.foreground;
  colors->background = f.background;
  colors->cursor = f.cursor;
  colors->cursorText = f.cursorText;
  colors->selection = f.selectionBackground;
  colors->selectionText = f.selectionForeground;
  for (int i = 0; i < 256; ++i) colors->palette[i] = i < 16 ? f.ansi[i] : fixedPaletteColor(i);
  return colors;
}

}  // namespace

Rgb fixedPaletteColor(int index) {
  if (index >= 232) {
    const int grey = 8 + 10 * (index - 232);
    return makeRgb(grey, grey, grey);
  }
  const int k = index - 16;
  auto level = [](int v) { return v == 0 ? 0 : 55 + 40 * v; };
  return makeRgb(level(k / 36), level((k / 6) % 6), level(k % 6));
}

TerminalTheme::TerminalTheme(Fields fields) : fields_(std::move(fields)), colors_(makeColors(fields_)) {}

base::Result<TerminalTheme> TerminalTheme::fromJson(std::string_view data) {
  auto parsed = base::parseJson(data);
  if (!parsed || !parsed->is_object()) return base::fail("not a theme file");
  return readTheme(*parsed);
}

std::string TerminalTheme::json() const {
  const Fields& f = fields_;
  std::string ansi = "[\n";
  for (std::size_t i = 0; i < 16; ++i) {
    ansi += "    " + colorText(f.ansi[i]) + (i < 15 ? ",\n" : "\n");
  }
  ansi += "  ]";
  const std::pair<const char*, std::string> members[] = {
      {"id", jsonString(f.id)},
      {"name", jsonString(f.name)},
      {"family", jsonString(f.family)},
      {"appearance", fmt::format("\"{}\"", appearanceText(f.appearance))},
      {"background", colorText(f.background)},
      {"foreground", colorText(f.foreground)},
      {"cursor", optionalColorText(f.cursor)},
      {"cursorText", optionalColorText(f.cursorText)},
      {"selectionBackground", optionalColorText(f.selectionBackground)},
      {"selectionForeground", optionalColorText(f.selectionForeground)},
      {"ansi", ansi},
      {"source", jsonString(f.source)},
      {"converted", jsonString(f.converted)},
  };
  std::string out = "{\n";
  for (std::size_t i = 0; i < std::size(members); ++i) {
    if (i > 0) out += ",\n";
    out += fmt::format("  \"{}\": {}", members[i].first, members[i].second);
  }
  out += "\n}\n";
  return out;
}

terminal::v1::TerminalColors TerminalTheme::terminalColors() const {
  terminal::v1::TerminalColors colors;
  colors.set_foreground(fields_.foreground);
  colors.set_background(fields_.background);
  colors.set_cursor(fields_.cursor.value_or(fields_.foreground));
  for (Rgb c : fields_.ansi) colors.add_palette(c);
  return colors;
}

std::array<Rgb, 8> TerminalTheme::swatch() const {
  const auto& p = colors_->palette;
  return {colors_->background, colors_->foreground, p[1], p[2], p[3], p[4], p[5], p[6]};
}

TerminalTheme TerminalTheme::copy(std::string id, std::string name) const {
  Fields f = fields_;
  f.id = std::move(id);
  f.name = std::move(name);
  return TerminalTheme(std::move(f));
}

TerminalTheme::Appearance TerminalTheme::appearanceFor(Rgb background) {
  return TerminalContrastCache::luminance(background) < kDarkLuminance ? Appearance::dark : Appearance::light;
}

std::string_view TerminalTheme::appearanceText(Appearance appearance) {
  switch (appearance) {
    case Appearance::light:
      return "light";
    case Appearance::dark:
      return "dark";
  }
  return "dark";
}

bool TerminalTheme::operator==(const TerminalTheme& other) const {
  const Fields& a = fields_;
  const Fields& b = other.fields_;
  return a.id == b.id && a.name == b.name && a.family == b.family && a.appearance == b.appearance &&
         a.background == b.background && a.foreground == b.foreground && a.cursor == b.cursor &&
         a.cursorText == b.cursorText && a.selectionBackground == b.selectionBackground &&
         a.selectionForeground == b.selectionForeground && a.ansi == b.ansi;
}

const TerminalThemePair& TerminalThemePair::basic() {
  static const TerminalThemePair pair(TerminalThemes::basicLight(), TerminalThemes::basicDark());
  return pair;
}

}  // namespace norvo::terminalkit
