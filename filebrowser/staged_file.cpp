/*
 * Turns local paths and drop items into StagedFile values that an upload can read. stageCopy and
 * stageReceived both end in copyIntoStaging, which gives each copy a new folder of its own; isCopy
 * then tells removeStagedCopy whether the parent folder is to be deleted. stageProviders takes an
 * item's local file in place, with isCopy false, or copies its data inside the provider's
 * callback. The functions returning lists skip failures silently, while stageReceived passes the
 * error on.
 */
#include "filebrowser/staged_file.h"

#include <filesystem>
#include <system_error>

#include "filebrowser/path_names.h"
#include "filebrowser/staging_folder.h"

namespace norvo::filebrowser {

namespace fs = std::filesystem;

namespace {

// Copies `source` (a file or a whole folder, links kept as links) into a new
// "Uploads" staging folder as `name`.
base::Result<StagedFile> copyIntoStaging(const std::string& source, const std::string& name) {
  // The name must be a single component below the new folder: ".." or a slash would move the
  // target elsewhere. Refusing it before the folder is made leaves nothing on disk.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return std::unexpected(base::Error("cannot stage a file named \"" + name + "\""));
  }
  auto folder = newStagingSubfolder("Uploads");
  if (!folder) return std::unexpected(folder.error());
  const std::string target = *folder + "/" + name;
  std::error_code error;
  fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) {
    std::error_code ignored;
    // A folder copy can fail halfway, so everything goes; the separate code keeps the copy's
    // message for the result.
    fs::remove_all(*folder, ignored);
    return std::unexpected(base::Error("could not copy " + source + ": " + error.message()));
  }
  return StagedFile{target, name, true};
}

// The first type that is data and not text: what a file copy of the item holds.
std::optional<std::string> fileCopyType(const ItemProvider& provider) {
  for (const ProviderType& type : provider.types()) {
    if (type.known && type.isData && !type.isText) return type.identifier;
  }
  return std::nullopt;
}

}  // namespace

std::optional<StagedFile> StagedFile::stageCopy(const std::string& path) {
  auto staged = copyIntoStaging(path, lastComponentOf(path));
  if (!staged) return std::nullopt;
  return *staged;
}

std::vector<StagedFile> StagedFile::stageAll(const std::vector<std::string>& paths) {
  std::vector<StagedFile> out;
  for (const std::string& path : paths) {
    if (auto staged = stageCopy(path)) out.push_back(std::move(*staged));
  }
  return out;
}

std::vector<StagedFile> StagedFile::stageProviders(const std::vector<std::shared_ptr<ItemProvider>>& providers) {
  std::vector<StagedFile> out;
  for (const auto& provider : providers) {
    if (auto url = provider->loadFileURL(); url && !url->empty()) {
      out.push_back({*url, lastComponentOf(*url), false});
      continue;
    }
    const auto type = fileCopyType(*provider);
    if (!type) continue;
    const auto suggested = provider->suggestedName();
    // `out` and `suggested` are captured by reference, so the provider has to call this before
    // loadFileRepresentation returns.
    provider->loadFileRepresentation(*type, [&](const std::string* file) {
      if (file == nullptr) return;
      // The handed file is gone once this returns: copy it now.
      if (auto staged = copyIntoStaging(*file, stagedName(suggested, *file))) out.push_back(std::move(*staged));
    });
  }
  return out;
}

base::Result<StagedFile> StagedFile::stageReceived(const std::string& path) {
  return copyIntoStaging(path, lastComponentOf(path));
}

std::string stagedName(const std::optional<std::string>& name, const std::string& handedFile) {
  const fs::path handed(handedFile);
  if (!name || name->empty()) return handed.filename().string();
  if (fs::path(*name).has_extension() || !handed.has_extension()) return *name;
  return *name + handed.extension().string();
}

void removeStagedCopy(const StagedFile& file) {
  if (!file.isCopy) return;
  std::error_code ignored;
  // Deletes the whole parent folder, so isCopy set on a file used in place would cost the user its
  // neighbours.
  fs::remove_all(fs::path(file.url).parent_path(), ignored);
}

}  // namespace norvo::filebrowser
