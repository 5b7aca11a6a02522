#include "terminalkit/theme_files.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/text.h"
#include "terminalkit/detail/theme_readers.h"

namespace norvo::terminalkit {
namespace {

std::string importedId(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string id = "imported-";
  for (int i = 0; i < 8; ++i) id += fmt::format("{:02x}", digest[i]);
  return id;
}

}  // namespace

base::Result<TerminalThemeFiles::Imported> TerminalThemeFiles::importTheme(std::string_view data,
                                                                          std::string_view fileName) {
  const std::filesystem::path file{std::string(fileName)};
  const std::string name = file.stem().string();
  const bool itermByName = base::asciiLowered(file.extension().string()) == ".itermcolors";
  const bool iterm = itermByName || detail::isPropertyListDictionary(data);
  NORVO_ASSIGN_OR_RETURN(detail::ReadTheme read,
                         iterm ? detail::readITermColors(data, name) : detail::readGhosttyTheme(data, name));
  read.fields.id = importedId(data);
  read.fields.name = name;
  read.fields.family.clear();
  read.fields.converted.clear();
  read.fields.appearance = TerminalTheme::appearanceFor(read.fields.background);
  std::sort(read.ignored.begin(), read.ignored.end());
  read.ignored.erase(std::unique(read.ignored.begin(), read.ignored.end()), read.ignored.end());
  return Imported{TerminalTheme(std::move(read.fields)), std::move(read.ignored)};
}

}  // namespace norvo::terminalkit
