/*
 * Turns the licence manifest into notices in three passes: the JSON is decoded into entries,
 * entries that belong together are gathered into groups, and each group becomes a notice with its
 * licence text loaded from the resource folder. Decoding is all or nothing, while later problems
 * cost only one notice or its text. No error is reported; a manifest that cannot be used gives an
 * empty list. The groups point into the decoded entries, which must therefore stay in place until
 * the notices are built.
 */
#include "terminalkit/licences.h"

#include <utf8proc.h>

#include <algorithm>
#include <optional>

#include "base/json.h"
#include "base/private_file.h"

namespace norvo::terminalkit {
namespace {

using base::Json;

struct Entry {
  std::string kind;
  std::string name;
  std::string licence;
  std::vector<std::string> copyright;
  std::optional<std::string> licenceFile;
};

bool isString(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string();
}

// Every entry must carry its required keys with the right types, or the
// whole manifest counts as unreadable.
std::optional<std::vector<Entry>> decodeManifest(const Json& manifest) {
  if (!manifest.is_array()) return std::nullopt;
  std::vector<Entry> entries;
  for (const Json& item : manifest) {
    if (!item.is_object()) return std::nullopt;
    // "path" is required too, although Entry does not keep it.
    for (const char* key : {"path", "kind", "name", "licence"}) {
      if (!isString(item, key)) return std::nullopt;
    }
    auto copyright = item.find("copyright");
    if (copyright == item.end() || !copyright->is_array()) return std::nullopt;
    // The conversions to std::string rely on the checks above, since converting a JSON value of
    // another type would throw.
    Entry entry{item["kind"], item["name"], item["licence"], {}, std::nullopt};
    for (const Json& line : *copyright) {
      if (!line.is_string()) return std::nullopt;
      entry.copyright.push_back(line.get<std::string>());
    }
    // A null licenceFile counts as absent; any other value that is not text rejects the manifest.
    if (auto file = item.find("licenceFile"); file != item.end() && !file->is_null()) {
      if (!file->is_string()) return std::nullopt;
      entry.licenceFile = file->get<std::string>();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The comparison is exact, so "Font" has no kind. That costs read only the group concerned, not
// the whole manifest.
std::optional<TerminalLicences::Notice::Kind> kindFromText(const std::string& text) {
  using Kind = TerminalLicences::Notice::Kind;
  if (text == "font") return Kind::font;
  if (text == "glyphs") return Kind::glyphs;
  if (text == "theme") return Kind::theme;
  return std::nullopt;
}

bool isUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t c;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    // n is the byte length of the character just read, such as 2 for "é", and negative for an
    // invalid sequence. Stopping on zero as well ensures that the loop always advances.
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

// The licence text named by a manifest path: its folders, and its last part
// without extension looked up as a "txt" resource whatever it was written as.
std::string licenceText(const TerminalResources& resources, const std::string& licenceFile) {
  std::vector<std::string> parts;
  // Empty pieces are skipped, so "//glyphs.whatever" gives the single part "glyphs.whatever". For
  // "Licences/ofl.txt" start goes from 0 to 9 to 17, past the size of 16, and the loop ends.
  for (std::size_t start = 0; start <= licenceFile.size();) {
    std::size_t slash = licenceFile.find('/', start);
    if (slash == std::string::npos) slash = licenceFile.size();
    if (slash > start) parts.push_back(licenceFile.substr(start, slash - start));
    start = slash + 1;
  }
  if (parts.empty()) return {};
  // "Licences/notes.md" becomes name "notes" in folder "Licences", so notes.txt is what gets
  // looked up.
  const std::string name = std::filesystem::path(parts.back()).stem().string();
  parts.pop_back();
  std::string folder;
  for (const std::string& part : parts) folder += (folder.empty() ? "" : "/") + part;
  auto path = resources.file(name, "txt", folder);
  if (!path) return {};
  auto text = base::readFile(path->string());
  if (!text || !isUtf8(*text)) return {};
  return *std::move(text);
}

void appendNew(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// True for an empty path or one made of slashes alone. read skips such entries as if they had no
// licence file.
bool namesNoFile(const std::string& licenceFile) {
  return licenceFile.find_first_not_of('/') == std::string::npos;
}

}  // namespace

std::string_view TerminalLicences::kindText(Notice::Kind kind) {
  switch (kind) {
    case Notice::Kind::font:
      return "font";
    case Notice::Kind::glyphs:
      return "glyphs";
    case Notice::Kind::theme:
      return "theme";
  }
  // Reached only for a value outside the enumerators.
  return "font";
}

std::string TerminalLicences::Notice::id() const {
  std::string out(kindText(kind));
  out += ':';
  for (std::size_t i = 0; i < names.size(); ++i) out += (i > 0 ? "," : "") + names[i];
  return out;
}

std::vector<TerminalLicences::Notice> TerminalLicences::read(const TerminalResources& resources) {
  auto path = resources.file("manifest", "json", "Licences");
  if (!path) return {};
  auto text = base::readFile(path->string());
  if (!text) return {};
  auto manifest = base::parseJson(*text);
  if (!manifest) return {};
  auto entries = decodeManifest(*manifest);
  if (!entries) return {};

  struct Group {
    std::string key;
    const Entry* first;
    std::vector<std::string> names;
    std::vector<std::string> copyright;
  };
  std::vector<Group> groups;
  for (const Entry& entry : *entries) {
    if (!entry.licenceFile || namesNoFile(*entry.licenceFile)) continue;
    // The path is compared as written, so "Licences/ofl.txt" and "/Licences/ofl.txt" form two
    // groups even though licenceText finds the same file for both.
    const std::string key = entry.kind + "|" + *entry.licenceFile + "|" + entry.licence;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.key == key; });
    // insert may move the vector's contents, so group is taken again from its return value.
    if (group == groups.end()) group = groups.insert(groups.end(), Group{key, &entry, {}, {}});
    appendNew(group->names, entry.name);
    for (const std::string& line : entry.copyright) appendNew(group->copyright, line);
  }

  std::vector<Notice> notices;
  for (Group& group : groups) {
    auto kind = kindFromText(group.first->kind);
    if (!kind) continue;
    notices.push_back(Notice{*kind, std::move(group.names), group.first->licence, std::move(group.copyright),
                             licenceText(resources, *group.first->licenceFile)});
  }
  // The order comes from how Kind declares its enumerators, so rearranging them rearranges the
  // notices. The stable sort keeps manifest order within a kind.
  std::stable_sort(notices.begin(), notices.end(),
                   [](const Notice& a, const Notice& b) { return a.kind < b.kind; });
  return notices;
}

const std::vector<TerminalLicences::Notice>& TerminalLicences::notices() {
  // Read once per process, so later changes to the folder do not show.
  static const std::vector<Notice> notices = read(TerminalResources::shared());
  return notices;
}

}  // namespace norvo::terminalkit
