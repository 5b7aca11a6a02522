// StagedFile: a local file prepared for an upload, and the ways files are
// prepared: chosen files copied into the "Uploads" staging folder, and the
// items of a drop or a paste from another program.
//
// A drop hands over item providers: each offers either a local file (used
// where it lies) or data in some types, of which the first data type that
// is not text is taken as a file copy. The app fills ItemProvider from the
// desktop's drag data; this side decides what to stage. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace norvo::filebrowser {

// One type a provider offers, as the desktop's type database knows it.
struct ProviderType {
  std::string identifier;  // a MIME type
  bool known = false;      // the database knows the type
  bool isData = false;     // it is data a file can hold
  bool isText = false;     // it is some kind of text
};

// One item of a drop.
class ItemProvider {
 public:
  virtual ~ItemProvider() = default;
  // The local file the item is, or none (an item that is only data).
  virtual std::optional<std::string> loadFileURL() = 0;
  // The types the item offers, in the order it prefers them.
  virtual std::vector<ProviderType> types() const = 0;
  // The name the item suggests for itself, if any.
  virtual std::optional<std::string> suggestedName() const = 0;
  // Hands a file holding the item as `type` to `use`, which must copy it
  // before it returns (the file is deleted then); none when the item cannot
  // give that type.
  virtual void loadFileRepresentation(const std::string& type,
                                      const std::function<void(const std::string* file)>& use) = 0;
};

struct StagedFile {
  std::string url;     // the local file to upload
  std::string name;    // the name it is to get on the host
  bool isCopy = false; // `url` is a copy in a staging folder of its own, removed after the upload
  bool operator==(const StagedFile&) const = default;

  // A copy of the file (or folder) at `path`; none when that fails.
  static std::optional<StagedFile> stageCopy(const std::string& path);
  // stageCopy of each path in order, leaving out those that fail.
  static std::vector<StagedFile> stageAll(const std::vector<std::string>& paths);
  // The files of a drop's items, in their order; items that give nothing are left out.
  static std::vector<StagedFile> stageProviders(const std::vector<std::shared_ptr<ItemProvider>>& providers);
  // A copy of a file another program handed over.
  static base::Result<StagedFile> stageReceived(const std::string& path);
};

// `name` with the extension of `handedFile` added when `name` has none and
// the handed file has one; the handed file's own name when `name` is empty.
std::string stagedName(const std::optional<std::string>& name, const std::string& handedFile);
// Removes the staging folder that holds a staged copy; other files are left alone.
void removeStagedCopy(const StagedFile& file);

}  // namespace norvo::filebrowser
