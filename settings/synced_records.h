// The values that travel to the user's other devices: the looks (the synced
// appearance settings, each field dated) and the records of imported themes
// and font files, with their JSON forms.
//
// All three are written compactly, keys in declaration order, with dates as
// seconds since 2001-01-01T00:00:00Z (fraction kept). A decoder requires every
// key a value has (a looks field needs "value" and "set"), ignores keys it
// does not know, and fails as a whole when anything has the wrong form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace norvo::settings {

// A point in time as seconds since 2001-01-01T00:00:00Z, the form every
// synced record stores.
struct Date {
  // Seconds from the Unix epoch to 2001-01-01T00:00:00Z.
  static constexpr double kUnixOffset = 978307200.0;

  double sinceReference = 0;

  static Date now();
  static Date fromUnix(double seconds) { return Date{seconds - kUnixOffset}; }
  double unix() const { return sinceReference + kUnixOffset; }
  auto operator<=>(const Date&) const = default;
};

// One looks setting with the date it was set; the later date wins when the
// looks of two devices are merged. (A namespace-level template: clang 16
// cannot generate code for members of one nested in Looks.)
template <class T>
struct LooksField {
  T value{};
  Date set;
  bool operator==(const LooksField& other) const { return value == other.value && set == other.set; }
};

struct Looks {
  template <class T>
  using Field = LooksField<T>;

  std::optional<Field<std::string>> font;
  std::optional<Field<std::string>> chineseFont;
  std::optional<Field<bool>> ligatures;
  std::optional<Field<double>> lineSpacing;
  std::optional<Field<double>> minimumContrast;
  std::optional<Field<std::string>> themeMode;
  std::optional<Field<std::string>> lightTheme;
  std::optional<Field<std::string>> darkTheme;

  // Equal when every field is equal in value and in date.
  bool operator==(const Looks&) const = default;

  // Whether no field is set.
  bool isEmpty() const;
  // The latest date among the set fields; none when the looks are empty.
  std::optional<Date> lastSet() const;
  // These looks (the local ones) merged with `arriving`, field by field: an
  // absent side takes the other; of two set fields the arriving one wins
  // only with a strictly later date, so equal dates keep the local value.
  Looks merging(const Looks& arriving) const;

  // Fields that are not set are left out. Fails on a number JSON cannot
  // hold (infinity, not-a-number).
  [[nodiscard]] base::Result<std::string> json() const;
  [[nodiscard]] static base::Result<Looks> fromJson(std::string_view text);
};

// An imported theme: its identifier and the whole text of its JSON file.
struct SyncedTheme {
  std::string id;
  std::string file;
  Date modified;
  bool operator==(const SyncedTheme&) const = default;
};

// An imported font file, known by the SHA-256 of its bytes.
struct SyncedFont {
  std::string hash;
  std::string family;
  std::string postScriptName;
  std::string fileName;
  std::int64_t size = 0;
  Date added;
  bool operator==(const SyncedFont&) const = default;

  // The largest file, in bytes, that travels to the user's other devices;
  // a larger font stays on the device it was imported on.
  static constexpr std::int64_t kSyncLimit = 50'000'000;
  bool syncs() const { return size <= kSyncLimit; }

  // Whether `hash` is 64 lower-case hexadecimal digits, the only form a
  // stored file may be named by.
  static bool isDigest(std::string_view hash);
};

// Hashes that agree with ==; held in memory only, never stored.
std::size_t hashOf(const Looks& looks);
std::size_t hashOf(const SyncedTheme& theme);
std::size_t hashOf(const SyncedFont& font);

// Lists of records, as "imported.json" and "fonts.json" hold them.
[[nodiscard]] std::string encodeThemes(const std::vector<SyncedTheme>& themes);
[[nodiscard]] base::Result<std::vector<SyncedTheme>> decodeThemes(std::string_view text);
[[nodiscard]] std::string encodeFonts(const std::vector<SyncedFont>& fonts);
[[nodiscard]] base::Result<std::vector<SyncedFont>> decodeFonts(std::string_view text);

}  // namespace norvo::settings
