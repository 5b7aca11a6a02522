// The Trash of a host, in the freedesktop.org layout ("files" and "info"
// under the user's data folder, one ".trashinfo" record per item), or on a
// Mac in "$HOME/.Trash" without records. Everything is done by shell
// commands, so this computer and SSH hosts share one way; the scripts stay
// POSIX, as /bin/sh may be dash.
#include "core/files/trash.h"

#include <fmt/format.h>

#include <chrono>

#include "base/quote.h"
#include "core/files/host.h"
#include "core/files/names.h"

namespace norvo::files {
namespace {

// Prints the files folder, the info folder (empty on a Mac) and `date +%z`.
constexpr const char* kFindScript =
    "if [ \"$(uname -s)\" = Darwin ]; then printf '%s\\n\\n' \"$HOME/.Trash\"\n"
    "else t=\"${XDG_DATA_HOME:-$HOME/.local/share}/Trash\"; printf '%s\\n%s\\n' \"$t/files\" \"$t/info\"; fi\n"
    "date +%z";

// Reads pairs of lines (path, encoded path) and moves each item into the
// Trash under a free name, writing its record first; prints each new place.
// "$1" is the host's form of stat ("-c" or "-f"). A stop (SIGTERM to the
// group) ends it after the item it is moving, whose record goes if the move
// did not happen.
// Exit statuses: 1 no Trash, 2 an item gone, 3 on another disk, 4 no
// record written, 5 the move failed, 143 stopped.
constexpr const char* kTrashScript =
    "dev() { stat \"$f\" %d -- \"$1\" 2>/dev/null || { printf '%s may not be read\\n' \"$1\" >&2; exit 1; }; }\n"
    "f=$1\n"
    "if [ \"$(uname -s)\" = Darwin ]; then\n"
    "  files=\"$HOME/.Trash\"; info=\n"
    "  mkdir -p \"$files\" || exit 1\n"
    "else\n"
    "  t=\"${XDG_DATA_HOME:-$HOME/.local/share}/Trash\"; files=\"$t/files\"; info=\"$t/info\"\n"
    "  mkdir -p \"$files\" \"$info\" && chmod 700 \"$t\" || exit 1\n"
    "fi\n"
    "fd=$(dev \"$files\") || exit 1\n"
    "set -C; stop=; trap 'stop=1' TERM\n"
    "while [ -z \"$stop\" ] && IFS= read -r p && IFS= read -r e; do\n"
    "  if [ ! -e \"$p\" ] && [ ! -L \"$p\" ]; then printf '%s is gone\\n' \"$p\" >&2; exit 2; fi\n"
    "  pd=$(dev \"$p\") || exit 1\n"
    "  if [ \"$pd\" != \"$fd\" ]; then\n"
    "    printf '%s is on another disk than the Trash, so it cannot go there\\n' \"$p\" >&2; exit 3\n"
    "  fi\n"
    "  b=${p##*/}; n=$b; i=2\n"
    "  while [ -e \"$files/$n\" ] || [ -L \"$files/$n\" ] || { [ -n \"$info\" ] && [ -e \"$info/$n.trashinfo\" ]; }; do\n"
    "    n=\"$b $i\"; i=$((i + 1))\n"
    "  done\n"
    "  if [ -n \"$info\" ]; then\n"
    "    printf '[Trash Info]\\nPath=%s\\nDeletionDate=%s\\n' \"$e\" \"$(date +%Y-%m-%dT%H:%M:%S)\" "
    "2>/dev/null >\"$info/$n.trashinfo\" || { printf 'the Trash could not record %s\\n' \"$p\" >&2; exit 4; }\n"
    "  fi\n"
    "  mv -- \"$p\" \"$files/$n\" 2>/dev/null || { [ -z \"$info\" ] || rm -f -- \"$info/$n.trashinfo\"\n"
    "    printf '%s could not be moved to the Trash\\n' \"$p\" >&2; exit 5; }\n"
    "  printf '%s\\n' \"$files/$n\"\n"
    "done\n"
    "[ -z \"$stop\" ] || exit 143";

// Prints name, Path value and DeletionDate value of every record of the
// folder "$1", each ended by a NUL byte. A record is read as "./name", so
// that a name beginning with "-" is never taken for an option.
constexpr const char* kRecordsScript =
    "cd \"$1\" 2>/dev/null || exit 0\n"
    "for f in *.trashinfo .*.trashinfo; do\n"
    "  [ -f \"./$f\" ] || continue\n"
    "  printf '%s\\0' \"${f%.trashinfo}\"\n"
    "  sed -n '/^Path=/{s/^Path=//p;q;}' \"./$f\" | tr -d '\\n'; printf '\\0'\n"
    "  sed -n '/^DeletionDate=/{s/^DeletionDate=//p;q;}' \"./$f\" | tr -d '\\n'; printf '\\0'\n"
    "done";

// Deletes the items of the files folder "$1" one by one, and the record in
// the info folder "$2" (empty: none kept) of each item once it is gone, so
// that a stop (SIGTERM to the group) leaves no record without its item and
// no item without its record: the item being deleted when the stop came
// keeps its record if any of it is left. Records whose items are gone go
// at the end. An item that cannot be deleted keeps its record, and the
// command fails once all others are gone.
constexpr const char* kEmptyScript =
    "stop=; trap 'stop=1' TERM\n"
    "files=$1; info=$2; bad=\n"
    "gone() { [ ! -e \"$1\" ] && [ ! -L \"$1\" ]; }\n"
    "for f in \"$files\"/* \"$files\"/.[!.]* \"$files\"/..?*; do\n"
    "  [ -z \"$stop\" ] || exit 143\n"
    "  ! gone \"$f\" || continue\n"
    "  rm -rf -- \"$f\" 2>/dev/null\n"
    "  if gone \"$f\"; then\n"
    "    [ -z \"$info\" ] || rm -f -- \"$info/${f##*/}.trashinfo\"\n"
    "  elif [ -z \"$stop\" ] && [ -z \"$bad\" ]; then\n"
    "    bad=$f\n"
    "  fi\n"
    "done\n"
    "[ -z \"$stop\" ] || exit 143\n"
    "if [ -n \"$info\" ] && [ -d \"$info\" ]; then\n"
    "  for r in \"$info\"/*.trashinfo \"$info\"/.*.trashinfo; do\n"
    "    [ -f \"$r\" ] || continue\n"
    "    n=${r##*/}; n=${n%.trashinfo}\n"
    "    ! gone \"$files/$n\" || rm -f -- \"$r\"\n"
    "  done\n"
    "fi\n"
    "[ -z \"$bad\" ] || { printf '%s could not be deleted\\n' \"$bad\" >&2; exit 1; }";

bool unreserved(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `width` decimal digits at `at`.
bool digits(std::string_view s, std::size_t at, std::size_t width, int& out) {
  if (at + width > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

base::Error noRecord(const std::string& path) {
  return base::Error("the Trash keeps no record of where " + base::quote(baseName(path)) + " was");
}

}  // namespace

std::string trashPath(std::string_view path) {
  std::string out;
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || unreserved(u)) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

std::string unescapeTrashPath(std::string_view value, std::string_view top) {
  std::string decoded;
  bool whole = true;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      decoded += value[i];
      continue;
    }
    const int hi = i + 2 < value.size() ? hexDigit(value[i + 1]) : -1;
    const int lo = hi >= 0 ? hexDigit(value[i + 2]) : -1;
    if (lo < 0) {
      whole = false;
      break;
    }
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  std::string path = whole ? decoded : std::string(value);
  if (path.starts_with("/")) return path;
  return joinPath(top, path);
}

std::int64_t trashTime(std::string_view value, std::int64_t offset) {
  value = trimSpace(value);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(value, 0, 4, year) || value.size() < 19 || value[4] != '-' || !digits(value, 5, 2, month) ||
      value[7] != '-' || !digits(value, 8, 2, day) || value[10] != 'T' || !digits(value, 11, 2, hour) ||
      value[13] != ':' || !digits(value, 14, 2, minute) || value[16] != ':' || !digits(value, 17, 2, second))
    return 0;
  std::string_view rest = value.substr(19);
  if (!rest.empty()) {
    // A fraction of a second is dropped; anything else (a zone) is not this form.
    if (rest.front() != '.' || rest.size() == 1) return 0;
    for (char c : rest.substr(1))
      if (c < '0' || c > '9') return 0;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return 0;
  const auto days = std::chrono::sys_days(date).time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(days).count() + hour * 3600 + minute * 60 + second - offset;
}

std::int64_t zoneOffset(std::string_view text) {
  text = trimSpace(text);
  int hours = 0, minutes = 0;
  if (text.size() != 5 || (text[0] != '+' && text[0] != '-') || !digits(text, 1, 2, hours) ||
      !digits(text, 3, 2, minutes))
    return 0;
  const std::int64_t seconds = hours * 3600 + minutes * 60;
  return text[0] == '-' ? -seconds : seconds;
}

base::Result<TrashDirs> Host::trashPlace() {
  std::lock_guard lock(trashMu_);
  if (trash_) return *trash_;
  // Every listing asks for the Trash, so a stuck command must not hold them all.
  auto printed = run(nullptr, scriptCommand(kFindScript));
  if (!printed) return base::fail("finding the Trash", printed.error());
  const auto parts = allLines(*printed);
  if (parts.size() != 3 || !parts[0].starts_with("/") || (!parts[1].empty() && !parts[1].starts_with("/")))
    return base::fail("the host named its Trash " + base::quote(*printed));
  TrashDirs dirs;
  dirs.files = cleanPath(parts[0]);
  if (!parts[1].empty()) dirs.info = cleanPath(parts[1]);
  dirs.offset = zoneOffset(parts[2]);
  trash_ = dirs;
  return dirs;
}

base::Result<TrashFolder> Host::trashFolder() {
  NORVO_ASSIGN_OR_RETURN(TrashDirs dirs, trashPlace());
  return TrashFolder{dirs.files, !dirs.info.empty()};
}

std::map<std::string, TrashRecord> Host::trashRecords(const TrashDirs& dirs) {
  std::map<std::string, TrashRecord> out;
  if (dirs.info.empty()) return out;
  auto printed = run(nullptr, scriptCommand(kRecordsScript, {dirs.info}));
  if (!printed) return out;
  std::vector<std::string_view> fields;
  std::string_view text = *printed;
  for (auto end = text.find('\0'); end != std::string_view::npos; end = text.find('\0')) {
    fields.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  const std::string top = dirName(dirName(dirs.files));
  for (std::size_t i = 0; i + 3 <= fields.size(); i += 3)
    out[std::string(fields[i])] = TrashRecord{unescapeTrashPath(fields[i + 1], top), trashTime(fields[i + 2], dirs.offset)};
  return out;
}

Changed Host::trash(const base::Context& ctx, const std::vector<std::string>& paths) {
  Changed out;
  std::vector<std::string> expanded;
  std::string input;
  for (const auto& path : paths) {
    const std::string full = expand(path);
    if (path.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) {
      out.error = base::Error(base::quote(baseName(full)) + " holds a line break, which the Trash cannot record");
      return out;
    }
    if (full == home_ || full == "/") {
      out.error = base::Error(full + " cannot go to the Trash");
      return out;
    }
    input += full + "\n" + trashPath(full) + "\n";
    expanded.push_back(full);
  }
  if (expanded.empty()) return out;
  StringReader in(std::move(input));
  StringWriter placed;
  auto ran = runIO(ctx, &in, placed, scriptCommand(kTrashScript, {statFormat()}));
  // The items moved before a failure stay in the Trash and are reported.
  const auto moved = lines(placed.text);
  for (std::size_t i = 0; i < moved.size() && i < expanded.size(); ++i)
    out.changes.push_back(Change{expanded[i], moved[i], true, ""});
  if (!ran) out.error = ran.error();
  return out;
}

base::Result<std::string> Host::inTrash(const TrashDirs& dirs, const std::string& path) {
  NORVO_TRY(plainPath(path));
  std::string full = expand(path);
  if (dirName(full) != dirs.files) return base::fail(full + " is not in the Trash");
  return full;
}

void Host::forget(const TrashDirs& dirs, const std::string& name) {
  if (dirs.info.empty()) return;
  remove(joinPath(dirs.info, name + ".trashinfo"));
}

base::Status Host::putBackOne(const std::string& from, const std::string& to) {
  NORVO_TRY(rename(from, to));
  if (auto dirs = trashPlace()) forget(*dirs, baseName(from));
  return {};
}

base::Result<std::string> Host::trashFor(const base::Context& ctx, const std::string& path,
                                         const std::string& incoming) {
  const std::string name = base::quote(baseName(path));
  if (!incoming.empty() && incoming.starts_with(path + "/"))
    return base::fail(name + " cannot be replaced by an item inside it");
  Changed moved = trash(ctx, {path});
  if (moved.changes.size() == 1) return moved.changes.front().to;
  return base::fail(name + " could not be replaced", moved.error.value_or(base::Error("the Trash did not take it")));
}

Changed Host::putBack(const base::Context& ctx, const std::vector<std::string>& paths,
                      const std::vector<std::string>& places, Policy policy, const Ask& ask) {
  Changed out;
  auto dirs = trashPlace();
  if (!dirs) {
    out.error = dirs.error();
    return out;
  }
  if (!places.empty() && places.size() != paths.size()) {
    out.error = base::Error("each item needs its own place");
    return out;
  }
  std::map<std::string, TrashRecord> records;
  if (places.empty()) records = trashRecords(*dirs);
  Resolver resolver(policy, ask);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto p = inTrash(*dirs, paths[i]);
    if (!p) {
      out.error = p.error();
      return out;
    }
    std::string d;
    if (!places.empty()) {
      if (auto plain = plainPath(places[i]); !plain) {
        out.error = plain.error();
        return out;
      }
      d = expand(places[i]);
    } else {
      auto record = records.find(baseName(*p));
      if (record == records.end() || record->second.from.empty()) {
        out.error = noRecord(*p);
        return out;
      }
      d = cleanPath(record->second.from);
    }
    std::string replaced;
    if (exists(d)) {
      if (!places.empty()) {
        out.error = base::Error(base::quote(baseName(d)) + " is taken in " + dirName(d));
        return out;
      }
      Conflict conflict{entry(*p), entry(d), dirName(d), static_cast<int>(paths.size() - i - 1)};
      auto taken = resolveTaken(ctx, resolver, conflict, d, *p);
      if (!taken) {
        out.error = taken.error();
        return out;
      }
      if (taken->skip) continue;
      d = taken->target;
      replaced = taken->replaced;
    }
    if (auto made = mkdirAll(dirName(d)); !made) {
      out.error = base::Error("making " + dirName(d) + " again", made.error());
      return out;
    }
    if (auto renamed = rename(*p, d); !renamed) {
      out.error = base::Error(baseName(*p), renamed.error());
      if (!replaced.empty()) out.error = undoReplace(replaced, d, *out.error);
      return out;
    }
    forget(*dirs, baseName(*p));
    out.changes.push_back(Change{*p, d, true, replaced});
  }
  return out;
}

Changed Host::deleteForGood(const base::Context& ctx, const std::vector<std::string>& paths) {
  Changed out;
  auto dirs = trashPlace();
  if (!dirs) {
    out.error = dirs.error();
    return out;
  }
  for (const auto& path : paths) {
    auto p = inTrash(*dirs, path);
    if (!p) {
      out.error = p.error();
      return out;
    }
    if (auto removed = removeTree(ctx, *p); !removed) {
      if (auto why = ctx.err()) {
        out.error = *why;
      } else {
        out.error = base::Error(baseName(*p), removed.error());
      }
      return out;
    }
    forget(*dirs, baseName(*p));
    out.changes.push_back(Change{*p, "", true, ""});
  }
  return out;
}

base::Status Host::emptyTrash(const base::Context& ctx) {
  NORVO_ASSIGN_OR_RETURN(TrashDirs dirs, trashPlace());
  if (!exists(dirs.files)) return {};
  return runUntilStopped(ctx, {"sh", "-c", kEmptyScript, "sh", dirs.files, dirs.info});
}

}  // namespace norvo::files
