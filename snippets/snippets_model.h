// The app's one holder of the snippet library: the book read from
// "snippets.json" at start, every change written back at once. A change made
// here is then announced through `onChange` (sync sends it to the user's
// other devices); what arrives from those devices comes in through
// `applySynced`, is saved and is not announced, so it never echoes back.
//
// While the file is held (it could not be read; the store kept its bytes
// aside), saves are refused and changes live in memory only until the user
// reads the mended file again or starts with no snippets; sync must offer
// nothing of the library meanwhile, or the empty book would read as
// deletions on every device.
//
// Views observe it: every change of the book notifies once. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "base/observable.h"
#include "kit/dialog.h"
#include "snippets/snippet_book_store.h"

namespace norvo::snippets {

class SnippetsModel : public base::Observable {
 public:
  // Reads the book from `path`; an unreadable file leaves the model held.
  explicit SnippetsModel(std::string path);

  const SnippetBook& book() const { return book_; }
  const SnippetBookStore& store() const { return store_; }

  // The editor's save: stamps `modified`; a snippet new to the book goes last.
  void put(Snippet snippet);
  void remove(const Uuid& id);
  // A drop: the snippet goes in front of `before` (the end when none or
  // unknown) and into `group`.
  void move(const Uuid& id, const std::optional<Uuid>& before, const std::string& group);
  // What sync brought, taken as it came; saved once, not announced.
  void applySynced(const std::vector<Snippet>& changed, const std::vector<Uuid>& removed);
  // Saved hosts that left the host book leave every snippet that names them.
  void forgetHosts(const std::vector<Uuid>& ids);

  // Whether "snippets.json" could not be read and nothing is written to it.
  bool held() const { return store_.held(); }
  // The user mended the file: its snippets replace the book.
  void readAgain();
  // The user gives up the unreadable file (its copy stays): the book as it
  // is now is written.
  void startEmpty();
  // The question the app asks once while held; none when not held.
  std::optional<kit::DialogContent> heldDialog();

  // Called after every local change, once saved or not.
  std::function<void()> onChange;
  base::Hooks hooks() const { return {base::hookOf("onChange", onChange)}; }

 private:
  // Saves the book; `announce` then calls onChange.
  void changed(bool announce);

  SnippetBookStore store_;
  SnippetBook book_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The log line of a save the file refused; the change stays in memory.
inline constexpr std::string_view kSnippetsNotSaved = "Norvo: the snippets could not be saved: ";

}  // namespace norvo::snippets
