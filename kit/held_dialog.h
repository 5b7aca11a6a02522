// The question asked once at start about a store of the user's own data
// whose file could not be read: nothing is written to it until the user
// reads the mended file again or starts without what it held.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kit/dialog.h"

namespace norvo::kit {

struct HeldFile {
  std::string title;       // "Your snippets could not be read"
  std::string path;        // the file nothing is written to
  std::string copyPath;    // where its bytes were kept; empty when nowhere
  std::string what;        // what the file holds, in the plural: "snippets"
  std::string startTitle;  // "Start With No Snippets"
  std::string startsWith;  // what starting afresh begins from: "no snippets"
};

// The two answers run only while `owner` lives.
DialogContent heldFileDialog(const HeldFile& file, std::weak_ptr<void> owner, std::function<void()> startAfresh,
                             std::function<void()> readAgain);

}  // namespace norvo::kit
