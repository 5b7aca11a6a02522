/*
 * Finds a content type for a file name by looking its extensions up in two tables, one
 * case-sensitive and one lower-cased. The first lookup fills both tables from the mime/globs2 file
 * of each data folder, the user's folder first, and later lookups share them unchanged. Folder
 * order matters, because it settles ties between equal weights.
 */
#include "filebrowser/content_types.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "connect/destination_text.h"

namespace norvo::filebrowser {
namespace {

using connect::lowered;

struct Glob {
  int weight = 0;
  std::string type;
};

struct Globs {
  std::unordered_map<std::string, Glob> exact;     // case-sensitive globs
  std::unordered_map<std::string, Glob> anyCase;   // lower-cased extensions
};

// Empty pieces are kept and the result has at least one part: "a::b" gives "a", "" and "b", so
// dataFolders() drops empty ones itself.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1)
    parts.emplace_back(text.substr(start, at - start));
  parts.emplace_back(text.substr(start));
  return parts;
}

// The higher weight wins; of equal ones the first read (the user's own data
// folder comes first).
void keep(std::unordered_map<std::string, Glob>& table, std::string key, Glob glob) {
  // glob is passed as an lvalue and so copied, which leaves it whole for the comparison and the
  // move below. With weight 50 stored, a later 50 changes nothing and a later 80 replaces it.
  auto [it, added] = table.try_emplace(std::move(key), glob);
  if (!added && glob.weight > it->second.weight) it->second = std::move(glob);
}

// One "weight:type:glob[:flags]" file.
void read(const std::string& file, Globs& globs) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto fields = split(line, ':');
    if (fields.size() < 3) continue;
    const std::string& pattern = fields[2];
    // Three characters are "*." and one more, so the extension cut out below is never empty.
    if (pattern.size() < 3 || pattern.compare(0, 2, "*.") != 0) continue;
    const std::string extension = pattern.substr(2);
    if (extension.find_first_of("*?[") != std::string::npos) continue;
    Glob glob{std::atoi(fields[0].c_str()), fields[1]};
    const bool caseSensitive = fields.size() > 3 && fields[3].find("cs") != std::string::npos;
    if (caseSensitive) keep(globs.exact, extension, std::move(glob));
    else keep(globs.anyCase, lowered(extension), std::move(glob));
  }
}

std::vector<std::string> dataFolders() {
  std::vector<std::string> folders;
  const char* home = std::getenv("HOME");
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && *dataHome != '\0') folders.emplace_back(dataHome);
  else if (home != nullptr) folders.push_back(std::string(home) + "/.local/share");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  for (auto& folder : split(dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share", ':'))
    if (!folder.empty()) folders.push_back(std::move(folder));
  return folders;
}

const Globs& globs() {
  // A function-local static is initialised once even when threads race for it; a database changed
  // later is not seen by this process.
  static const Globs loaded = [] {
    Globs g;
    for (const auto& folder : dataFolders()) read(folder + "/mime/globs2", g);
    return g;
  }();
  return loaded;
}

}  // namespace

std::string contentTypeOfName(std::string_view name) {
  const Globs& g = globs();
  // Longest extension first: "a.tar.gz" tries "tar.gz", then "gz".
  for (std::size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
    const std::string_view extension = name.substr(dot + 1);
    if (extension.empty()) break;
    // The exact table is asked first, whatever the weights: with "C" stored there, "main.C" is
    // settled before "c" is tried in the other.
    if (auto it = g.exact.find(std::string(extension)); it != g.exact.end()) return it->second.type;
    if (auto it = g.anyCase.find(lowered(extension)); it != g.anyCase.end()) return it->second.type;
  }
  return std::string(kPlainData);
}

}  // namespace norvo::filebrowser
