// User defaults: the app's small settings, each a typed value under a dotted
// key whose first part names the area ("terminal.fontSize", "app.deviceID").
//
// A read gives the stored value, else the value registered as the key's
// default, else nothing. Registered defaults are never stored: they only fill
// the gap of an absent key for this run. Every set and remove reaches the
// backing store at once; no write reports failure to the caller.
//
// The app uses one file-backed form (app/, over QSettings); tests and plain
// libraries use MemoryDefaults. All forms may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norvo::platform {

class Defaults {
 public:
  // Raw bytes kept as such (an encoded value, a small blob); distinct from text.
  struct Data {
    std::string bytes;
    bool operator==(const Data&) const = default;
  };
  // What one key holds. Whole numbers and fractional ones stay apart, so a
  // stored 14 reads back as 14 and a stored 14.5 as 14.5.
  using Value = std::variant<bool, std::int64_t, double, std::string, Data>;

  virtual ~Defaults() = default;

  // The stored value of `key`, else its registered default, else none.
  virtual std::optional<Value> get(std::string_view key) const = 0;
  // Stores `value` under `key`, replacing what was there.
  virtual void set(std::string_view key, Value value) = 0;
  // Removes the stored value; a registered default shows through again.
  virtual void remove(std::string_view key) = 0;
  // Adds defaults for absent keys; a later registration of a key replaces an
  // earlier one. Not stored.
  virtual void registerDefaults(const std::map<std::string, Value>& defaults) = 0;

  // Typed reads: the value only when it has that type (a double accepts a
  // whole number too, a whole number accepts an integral double).
  std::optional<bool> getBool(std::string_view key) const;
  std::optional<std::int64_t> getInt(std::string_view key) const;
  std::optional<double> getDouble(std::string_view key) const;
  std::optional<std::string> getString(std::string_view key) const;
  std::optional<Data> getData(std::string_view key) const;

  // A bool read leniently, as user defaults traditionally read one: a bool
  // as it is, a number as non-zero, text true when it starts (after blanks,
  // a sign and zeros) with Y, y, T, t or a digit 1-9; otherwise and when
  // absent `absent`.
  bool readBool(std::string_view key, bool absent = false) const;

  // Typed writes (spelled out so that a string literal never turns into a bool).
  void setBool(std::string_view key, bool value) { set(key, Value(value)); }
  void setInt(std::string_view key, std::int64_t value) { set(key, Value(value)); }
  void setDouble(std::string_view key, double value) { set(key, Value(value)); }
  void setString(std::string_view key, std::string_view value) { set(key, Value(std::string(value))); }
  void setData(std::string_view key, std::string_view bytes) { set(key, Value(Data{std::string(bytes)})); }
};

// Defaults held in memory, for tests and for runs that keep nothing. Counts
// its writes so that a test can see that an assignment wrote, or did not.
class MemoryDefaults final : public Defaults {
 public:
  MemoryDefaults() = default;
  // Starts with `stored` already stored, as a file left by an earlier run would.
  explicit MemoryDefaults(const std::map<std::string, Value>& stored) : stored_(stored.begin(), stored.end()) {}

  std::optional<Value> get(std::string_view key) const override;
  void set(std::string_view key, Value value) override;
  void remove(std::string_view key) override;
  void registerDefaults(const std::map<std::string, Value>& defaults) override;

  // Whether `key` has a stored value (registered defaults do not count).
  bool contains(std::string_view key) const;
  // The stored keys, sorted.
  std::vector<std::string> keys() const;
  // Sets and removes so far.
  std::size_t writes() const;

 private:
  mutable std::mutex mu_;  // guards everything below
  std::map<std::string, Value, std::less<>> stored_;
  std::map<std::string, Value, std::less<>> registered_;
  std::size_t writes_ = 0;
};

}  // namespace norvo::platform
