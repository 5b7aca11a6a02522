#include "session/triggers_model.h"

#include "engine/term/trigger.h"
#include "kit/held_dialog.h"
#include "session/terminal_session.h"

namespace norvo::session {

TriggersModel::TriggersModel(std::string path, std::shared_ptr<TerminalSession> session)
    : store_(std::move(path)), book_(store_.load()), session_(std::move(session)) {
  if (store_.held()) {
    // Without a copy the file is the only place its bytes are: that is said.
    sessionLog(platform::SystemLogLevel::error,
               store_.copyPath().empty()
                   ? "triggers.json could not be read (" + store_.reason() + ") and no copy of it could be made; it is not overwritten"
                   : "triggers.json could not be read (" + store_.reason() + "); it was copied to " + store_.copyPath() +
                         " and is not overwritten");
  }
  sendActive();
}

std::optional<std::string> TriggersModel::patternError(const std::string& id) const {
  auto found = patternErrors_.find(id);
  if (found == patternErrors_.end()) return std::nullopt;
  return found->second;
}

void TriggersModel::startAfresh() {
  if (!store_.held()) return;
  store_.startAfresh();
  changed();
}

void TriggersModel::readAgain() {
  auto book = store_.reload();
  // Still unreadable: the book the user has now stays.
  if (store_.held()) return notify();
  book_ = std::move(book);
  sendActive();
  notify();
  if (onChange) onChange();
}

void TriggersModel::sendActive() {
  patternErrors_.clear();
  std::vector<triggers::Trigger> sendable;
  for (const auto& trigger : book_.triggers) {
    if (auto compiled = term::compilePattern(trigger.pattern); !compiled) {
      patternErrors_[trigger.id] = compiled.error().text();
      sessionLog(platform::SystemLogLevel::error,
                 "trigger " + trigger.id + " is not used: its pattern cannot be read: " + compiled.error().text());
    } else if (trigger.isActive()) {
      sendable.push_back(trigger);
    }
  }
  if (session_) session_->setTriggers(sendable);
}

void TriggersModel::put(triggers::Trigger trigger) {
  book_.edit(std::move(trigger));
  changed();
}

void TriggersModel::deleteTrigger(const std::string& id) {
  book_.deleteTrigger(id);
  changed();
}

void TriggersModel::applySynced(const std::vector<triggers::Trigger>& arrived, const std::vector<std::string>& removed) {
  for (const auto& trigger : arrived) {
    book_.put(trigger);
    notify();
  }
  for (const auto& id : removed) {
    book_.remove(id);
    notify();
  }
  changed(false);
}

std::optional<kit::DialogContent> TriggersModel::heldDialog() {
  if (!held()) return std::nullopt;
  return kit::heldFileDialog({"Your triggers could not be read", store_.path(), store_.copyPath(), "triggers",
                              "Start With the Built-in Triggers", "the built-in triggers"},
                             alive_, [this] { startAfresh(); }, [this] { readAgain(); });
}

void TriggersModel::checkPattern(const std::string& pattern, std::function<void(const std::string&)> answer) {
  if (session_) session_->checkPattern(pattern, std::move(answer));
}

void TriggersModel::changed(bool announce) {
  // The book in memory keeps the change even when the file refuses it.
  if (auto saved = store_.save(book_); !saved)
    sessionLog(platform::SystemLogLevel::error, std::string(kTriggersNotSaved) + saved.error().text());
  sendActive();
  notify();
  if (announce && onChange) onChange();
}

}  // namespace norvo::session
