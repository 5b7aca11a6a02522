// The app's triggers: the trigger book loaded at start, every change saved to
// "triggers.json" and the active triggers handed to the session, which sends
// them to every open terminal. A trigger whose pattern the core's engine
// cannot compile (a hand-edited file) stays in the book and the file but is
// not sent: the core refuses a whole list with one bad pattern, and every
// new shell would fail to open. Views observe it. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/hooks.h"
#include "base/observable.h"
#include "kit/dialog.h"
#include "triggers/trigger_book_store.h"

namespace norvo::session {

class TerminalSession;

class TriggersModel : public base::Observable {
 public:
  // Loads the book from `path` and hands its active triggers to `session`
  // (which may be null, as in views' tests without a core).
  TriggersModel(std::string path, std::shared_ptr<TerminalSession> session);

  const triggers::TriggerBook& book() const { return book_; }
  // Stores the trigger with `modified` set to now.
  void put(triggers::Trigger trigger);
  // The user's deletion (a built-in is switched off instead).
  void deleteTrigger(const std::string& id);
  // What sync brought, taken as it came (a built-in is never removed);
  // saved and sent, not announced.
  void applySynced(const std::vector<triggers::Trigger>& changed, const std::vector<std::string>& removed);
  // Asks the core whether it can read `pattern`; the answer is empty when it
  // can. Without a session the answer never comes.
  void checkPattern(const std::string& pattern, std::function<void(const std::string&)> answer);

  const triggers::TriggerBookStore& store() const { return store_; }
  // Why the core's engine cannot compile the pattern of trigger `id`; none when it can.
  std::optional<std::string> patternError(const std::string& id) const;

  // While "triggers.json" is held (it could not be read), the user's two ways
  // out: keep the unreadable file aside and save this book in its place, or
  // read the file again once it was mended.
  bool held() const { return store_.held(); }
  void startAfresh();
  void readAgain();
  // The question the app asks once while held; none when not held.
  std::optional<kit::DialogContent> heldDialog();
  // Called after every change, once saved (or not) and sent.
  std::function<void()> onChange;
  base::Hooks hooks() const { return {base::hookOf("onChange", onChange)}; }

 private:
  void changed(bool announce = true);
  // Compiles every pattern and hands the session the active triggers that compile.
  void sendActive();

  triggers::TriggerBookStore store_;
  triggers::TriggerBook book_;
  std::shared_ptr<TerminalSession> session_;
  std::map<std::string, std::string> patternErrors_;  // by trigger id
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The log line of a save the file refused; the change stays in memory.
inline constexpr std::string_view kTriggersNotSaved = "Norvo: the triggers could not be saved: ";

}  // namespace norvo::session
