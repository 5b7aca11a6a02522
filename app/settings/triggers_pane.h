// The Triggers pane: every trigger of the library with its two switches and
// an Edit button, then "New Trigger"; and the editor sheet that checks a
// pattern with the core before it stores the trigger.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

#include "app/kit/form_kit.h"
#include "base/observable.h"
#include "session/triggers_model.h"

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace norvo::app_settings {

// Runs `task` once after `delay` on the main thread; tests give their own clock.
using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;
Scheduler qtScheduler();

// A trigger's heading: its name trimmed of blanks and tabs, else its pattern.
QString triggerTitle(const triggers::Trigger& trigger);

class TriggerEditorSheet : public app_kit::NVSheet {
  Q_OBJECT

 public:
  // How long Save waits for the core's verdict before it gives up.
  static constexpr std::chrono::seconds kCheckLimit{10};

  TriggerEditorSheet(session::TriggersModel& model, triggers::Trigger trigger, bool isNew, QWidget* parent,
                     Scheduler schedule = qtScheduler());

  // Whether triggers go to the user's other devices now.
  std::function<bool()> syncing = [] { return false; };

  const triggers::Trigger& workingCopy() const { return trigger_; }
  bool checking() const { return checking_; }
  bool canSave() const;
  // The delete question while it is shown.
  QMessageBox* question() const { return question_; }

 signals:
  // Cancel, a stored Save or a deletion: the sheet is done.
  void done();

 private:
  void save();
  void check();
  void answered(std::uint64_t round, const std::string& error);
  void setProblem(const QString& text, bool unreadable);
  void refresh();
  void askDelete();

  session::TriggersModel& model_;
  triggers::Trigger trigger_;
  bool isNew_;
  Scheduler schedule_;
  bool checking_ = false;
  QString problem_;
  std::string checkedPattern_;
  // Each check's number; an answer or time-out of an earlier one is stale.
  std::uint64_t round_ = 0;
  QLabel* footer_ = nullptr;
  QLabel* problemLabel_ = nullptr;
  QPointer<QMessageBox> question_;
  // Whether the sheet is still there when a late answer arrives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~TriggerEditorSheet() override { *alive_ = false; }
};

class TriggersPane : public QWidget {
  Q_OBJECT

 public:
  explicit TriggersPane(session::TriggersModel& model, QWidget* parent = nullptr);

  // Whether triggers go to the user's other devices now; the editors ask it.
  std::function<bool()> syncing = [] { return false; };

  // The editor on screen, or null.
  TriggerEditorSheet* editor() const { return editor_; }
  void setScheduler(Scheduler schedule) { schedule_ = std::move(schedule); }
  // Opens the editor for a copy of `trigger`.
  void edit(const triggers::Trigger& trigger, bool isNew);

 private:
  void rebuild();
  QWidget* heldSection();
  QCheckBox* flagSwitch(const QString& title, const std::string& id, bool triggers::Trigger::*flag);

  session::TriggersModel& model_;
  QVBoxLayout* list_;
  base::Observable::Subscription subscription_;
  QPointer<TriggerEditorSheet> editor_;
  Scheduler schedule_ = qtScheduler();
};

}  // namespace norvo::app_settings
