#include "session/triggers_model.h"

#include "session/terminal_session.h"

namespace norvo::session {

TriggersModel::TriggersModel(std::string path, std::shared_ptr<TerminalSession> session)
    : store_(std::move(path)), book_(store_.load()), session_(std::move(session)) {
  if (store_.held())
    sessionLog(platform::SystemLogLevel::error,
               "triggers.json could not be read; it was copied to " + store_.copyPath() + " and is not overwritten");
  if (session_) session_->setTriggers(book_.active());
}

void TriggersModel::put(triggers::Trigger trigger) {
  book_.edit(std::move(trigger));
  changed();
}

void TriggersModel::deleteTrigger(const std::string& id) {
  book_.deleteTrigger(id);
  changed();
}

void TriggersModel::checkPattern(const std::string& pattern, std::function<void(const std::string&)> answer) {
  if (session_) session_->checkPattern(pattern, std::move(answer));
}

void TriggersModel::changed() {
  // The book in memory keeps the change even when the file refuses it.
  if (auto saved = store_.save(book_); !saved)
    sessionLog(platform::SystemLogLevel::error, "triggers not saved: " + saved.error().text());
  if (session_) session_->setTriggers(book_.active());
  notify();
  if (onChange) onChange();
}

}  // namespace norvo::session
