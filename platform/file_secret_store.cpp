// Secret items as files: one file per item in a private folder.
//
// An item's file holds a short header and then the value's bytes as they are:
//
//   norvo secret item 1
//   created <seconds since 1970>
//   label <label on one line>
//   synchronizable yes|no      (only on items added with the mark)
//   <empty line>
//   <value>
//
// The creation time lives in the file, not in its inode times, so that
// replacing the value (a new file renamed over the old) keeps it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <memory>

#include "base/private_file.h"
#include "platform/secret_store.h"

namespace norvo::platform {
namespace {

// The newline is part of the mark, so a first line that merely begins with these words does not
// pass parseItem().
constexpr std::string_view kMagic = "norvo secret item 1\n";

// Service and account become one file name: bytes outside a small safe set
// are written as "%XX", so no name can climb out of the folder or hide.
std::string escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that c >> 4 stays within 0 to 15; a negative char would index before kHex. The
  // byte '/' is 0x2F and becomes "%2F".
  for (unsigned char c : text) {
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.';
    if (safe) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Lets a unique_ptr close the folder on every way out of list(); it is not called for a null
// pointer.
struct CloseDir {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The text a file name was escaped from; none for a name that escaped()
// would not have written.
std::optional<std::string> unescaped(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      out += name[i];
      continue;
    }
    unsigned value = 0;
    // Both digits must be there: for "%2" the check is 0 + 2 >= 2 and the name is refused, for
    // "%2F" it is 2 >= 3 and decoding goes on.
    if (i + 2 >= name.size()) return std::nullopt;
    const auto [end, ec] = std::from_chars(name.data() + i + 1, name.data() + i + 3, value, 16);
    // from_chars stops at the first character that is no digit, so "%2G" parses as 2 but ends one
    // short and is refused here.
    if (ec != std::errc() || end != name.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  // Holds each account to one spelling: "%41" decodes to "A", which escaped() writes as "A", so
  // the name is refused.
  if (escaped(out) != name) return std::nullopt;
  return out;
}

// Refuses what others could read, change or swap: a link, a file of another
// kind, another owner, any group or other permission bit.
base::Status checkPrivate(const std::string& path, const struct stat& st, bool folder) {
  // A link shows up here only because the callers fill `st` with lstat(); stat() would describe
  // the link's target.
  if (S_ISLNK(st.st_mode)) return std::unexpected(secretError(SecretCode::kUnsafe, path + " is a symbolic link"));
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return std::unexpected(secretError(SecretCode::kUnsafe, path + (folder ? " is not a folder" : " is not a file")));
  if (st.st_uid != ::geteuid()) return std::unexpected(secretError(SecretCode::kUnsafe, path + " is not the user's"));
  // The mask covers the group and other bits: 0640 & 077 leaves 040 and is refused, while 0600 and
  // 0700 leave 0.
  if ((st.st_mode & 077) != 0) return std::unexpected(secretError(SecretCode::kUnsafe, path + " is open to others"));
  return {};
}

// Builds the text parseItem() reads back, so the order of lines and the prefixes must change in
// both. Without a mark no synchronizable line is written, which is not the same as "no".
std::string itemFile(std::string_view label, std::int64_t created, std::optional<bool> mark, std::string_view value) {
  std::string oneLine(label);
  // A line break in the label would end its header line early and make the rest of it look like
  // the next header. The value needs no such care, as it comes last.
  for (char& c : oneLine)
    if (c == '\n' || c == '\r') c = ' ';
  std::string out(kMagic);
  out += "created " + std::to_string(created) + "\n";
  out += "label " + oneLine + "\n";
  if (mark) out += std::string("synchronizable ") + (*mark ? "yes" : "no") + "\n";
  out += "\n";
  out += value;
  return out;
}

struct ParsedItem {
  std::int64_t created = 0;
  std::string label;
  std::optional<bool> mark;
  std::string value;
};

// Takes the text apart from the front, so the header lines must come in the order itemFile()
// writes them. Anything out of place refuses the whole item instead of giving a partly filled one.
std::optional<ParsedItem> parseItem(std::string_view text) {
  if (!text.starts_with(kMagic)) return std::nullopt;
  text.remove_prefix(kMagic.size());
  ParsedItem item;
  // Cuts one line off the front of `text` and gives what follows the prefix; on a mismatch `text`
  // stays as it was.
  auto line = [&](std::string_view prefix) -> std::optional<std::string_view> {
    const auto end = text.find('\n');
    if (end == std::string_view::npos || !text.starts_with(prefix)) return std::nullopt;
    // For "created 17" the newline is at 10 and the prefix has 8 characters, which leaves the 2 of
    // "17". The prefixes hold no newline, so once one matches, `end` cannot be less than its size.
    std::string_view rest = text.substr(prefix.size(), end - prefix.size());
    text.remove_prefix(end + 1);
    return rest;
  };
  const auto created = line("created ");
  if (!created) return std::nullopt;
  const auto [at, ec] = std::from_chars(created->data(), created->data() + created->size(), item.created);
  // The number must fill the line: "17x" stops before the x and is refused.
  if (ec != std::errc() || at != created->data() + created->size()) return std::nullopt;
  const auto label = line("label ");
  if (!label) return std::nullopt;
  item.label = *label;
  if (text.starts_with("synchronizable ")) {
    const auto mark = line("synchronizable ");
    if (!mark || (*mark != "yes" && *mark != "no")) return std::nullopt;
    item.mark = *mark == "yes";
  }
  if (!text.starts_with('\n')) return std::nullopt;
  // Only the first empty line ends the header; all after it is the value, which may hold newlines
  // and zero bytes or be empty.
  item.value = text.substr(1);
  return item;
}

class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(std::string folder) : folder_(std::move(folder)) {}

  std::string_view backEnd() const override { return "files"; }

  base::Result<std::optional<SecretItem>> find(const SecretKey& key) override {
    NORVO_ASSIGN_OR_RETURN(auto item, read(key));
    if (!item) return std::optional<SecretItem>();
    return std::optional<SecretItem>(SecretItem{std::move(item->value), item->created, item->mark});
  }

  base::Status add(const SecretKey& key, std::string_view label, std::string_view value) override {
    return addItem(key, label, std::nullopt, value);
  }

  base::Status addMarked(const SecretKey& key, std::string_view label, std::string_view value,
                         bool synchronizable) override {
    return addItem(key, label, synchronizable, value);
  }

  // Reads the item first to carry its label, creation time and mark over into the new file; only
  // the value changes.
  base::Status update(const SecretKey& key, std::string_view value) override {
    NORVO_ASSIGN_OR_RETURN(auto item, read(key));
    if (!item) return std::unexpected(secretError(SecretCode::kNotFound, "the item could not be found"));
    return write(key, itemFile(item->label, item->created, item->mark, value));
  }

  base::Result<std::vector<SecretEntry>> list(std::string_view service, std::optional<bool> synchronizable) override {
    NORVO_TRY(checkFolder(false));
    std::vector<SecretEntry> out;
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder_.c_str()));
    if (!dir) {
      // checkFolder(false) lets a missing folder pass, so a store nothing was ever added to lists
      // as empty, not as an error.
      if (errno == ENOENT) return out;
      return std::unexpected(secretError(SecretCode::kFailed, "could not list " + folder_, base::Error::fromErrno("opendir", errno)));
    }
    // escaped() turns a '#' into "%23", so the first bare one ends the service: the prefix "mail#"
    // does not match items of "mail2".
    const std::string prefix = escaped(service) + "#";
    while (const dirent* e = ::readdir(dir.get())) {
      const std::string_view name(e->d_name);
      // A temporary sibling is a write in flight, or one that never finished.
      if (!name.starts_with(prefix) || base::isTemporaryName(name)) continue;
      auto account = unescaped(name.substr(prefix.size()));
      // A file whose name this store would not have written is passed over, but an item that
      // cannot be read or parsed ends the whole listing with its error.
      if (!account) continue;
      NORVO_ASSIGN_OR_RETURN(auto item, read(SecretKey{std::string(service), *account}));
      // The item may have been removed since readdir() named it. When a mark is asked for, an item
      // without one matches neither true nor false.
      if (!item || (synchronizable && item->mark != synchronizable)) continue;
      out.push_back(SecretEntry{std::move(*account), SecretItem{std::move(item->value), item->created, item->mark}});
    }
    return out;
  }

  // Deleting an item that is not there succeeds, so a repeated call does no harm.
  base::Status remove(const SecretKey& key) override {
    NORVO_TRY(checkFolder(false));
    const std::string path = pathOf(key);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(secretError(SecretCode::kFailed, "could not delete " + path, base::Error::fromErrno("unlink", errno)));
    return {};
  }

 private:
  // Refuses an existing item instead of replacing it; replacing is left to update(), which keeps
  // the creation time set here.
  base::Status addItem(const SecretKey& key, std::string_view label, std::optional<bool> mark, std::string_view value) {
    NORVO_ASSIGN_OR_RETURN(auto item, read(key));
    if (item) return std::unexpected(secretError(SecretCode::kDuplicate, "the item already exists"));
    return write(key, itemFile(label, static_cast<std::int64_t>(std::time(nullptr)), mark, value));
  }

  std::string pathOf(const SecretKey& key) const { return folder_ + "/" + escaped(key.service) + "#" + escaped(key.account); }

  // A missing folder is fine when `make` is false: the caller then finds no items. Only write()
  // passes true, so reading, listing and removing never create the folder.
  base::Status checkFolder(bool make) const {
    struct stat st{};
    if (::lstat(folder_.c_str(), &st) != 0) {
      if (errno != ENOENT || !make) {
        if (errno == ENOENT) return {};
        return std::unexpected(secretError(SecretCode::kFailed, "could not open " + folder_, base::Error::fromErrno("lstat", errno)));
      }
      // EEXIST means something else made the folder since the lstat() above. The second lstat()
      // fills `st` for whatever now stands there, so it goes through the same check.
      if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(secretError(SecretCode::kFailed, "could not make " + folder_, base::Error::fromErrno("mkdir", errno)));
      if (::lstat(folder_.c_str(), &st) != 0)
        return std::unexpected(secretError(SecretCode::kFailed, "could not open " + folder_, base::Error::fromErrno("lstat", errno)));
    }
    return checkPrivate(folder_, st, true);
  }

  // Tells three outcomes apart: an item, no item (an empty optional) and an error. A file that is
  // there but open to others or malformed is an error, so add() does not take its place for free.
  base::Result<std::optional<ParsedItem>> read(const SecretKey& key) const {
    NORVO_TRY(checkFolder(false));
    const std::string path = pathOf(key);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::optional<ParsedItem>();
      return std::unexpected(secretError(SecretCode::kFailed, "could not open " + path, base::Error::fromErrno("lstat", errno)));
    }
    NORVO_TRY(checkPrivate(path, st, false));
    auto text = base::readFile(path);
    if (!text) return std::unexpected(secretError(SecretCode::kFailed, "could not read an item", text.error()));
    auto item = parseItem(*text);
    if (!item) return std::unexpected(secretError(SecretCode::kFailed, path + " is not an item of this store"));
    return std::optional<ParsedItem>(std::move(*item));
  }

  base::Status write(const SecretKey& key, const std::string& file) const {
    NORVO_TRY(checkFolder(true));
    auto written = base::writePrivateFile(pathOf(key), file);
    if (!written) return std::unexpected(secretError(SecretCode::kFailed, "could not store an item", written.error()));
    return {};
  }

  std::string folder_;
};

}  // namespace

// Only keeps the path; the folder is first looked at by a call on the store, so a bad one shows up
// there and not here.
std::unique_ptr<SecretStore> makeFileSecretStore(std::string folder) {
  return std::make_unique<FileSecretStore>(std::move(folder));
}

}  // namespace norvo::platform
