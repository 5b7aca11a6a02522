/*
 * Builds the settings pane that lists the triggers and the sheet that edits one of them. The pane
 * draws its rows from the model's book and builds them all again when the model reports a change;
 * its switches write to the model at once. The sheet works on its own copy: Save has the model
 * check the pattern, and only an empty error for the pattern still held leads to put(). Checks are
 * numbered, so an answer or a time-out that comes late changes nothing. The sheet's `done` signal
 * is what closes it, and closing deletes it.
 */
#include "app/settings/triggers_pane.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUuid>

#include "app/kit/colours.h"
#include "app/settings/form.h"
#include "app/settings/settings_text.h"
#include "kit/palette.h"

namespace norvo::app_settings {
namespace {

// Trimming serves this test only; the pattern itself keeps its leading and trailing blanks, which
// can matter in a regular expression.
bool isBlankPattern(const std::string& pattern) { return triggers::blanksTrimmed(pattern).empty(); }

const QString kListFooter =
    "A trigger watches every line a shell prints. A notification for a pane not in front goes to the desktop's "
    "notifications. Patterns are RE2: they are read as the core's regular-expression engine reads them.";
const QString kEditorNote =
    "RE2, matched against each line a shell prints; the pattern is read as the core's regular-expression engine "
    "reads it.";

// A switch row of the editor: the label, a gap, then the switch without its own text.
QWidget* switchRow(const QString& title, bool on, std::function<void(bool)> set, const QString& identifier) {
  // Made without a parent; the form section it is added to takes it into the widget tree.
  auto* row = new QWidget;
  row->setMinimumHeight(38);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(14, 0, 14, 0);
  layout->setSpacing(10);
  auto* label = new QLabel(title);
  label->setFont(app_kit::kitFont(13.5));
  auto* box = new QCheckBox;
  box->setObjectName(identifier);
  // The box has no text of its own, so without this a screen reader would have no name for it.
  box->setAccessibleName(title);
  // Set before the connection is made, so that showing the first state does not call `set`.
  box->setChecked(on);
  QObject::connect(box, &QCheckBox::toggled, row, std::move(set));
  layout->addWidget(label);
  layout->addStretch(1);
  layout->addWidget(box);
  return row;
}

}  // namespace

Scheduler qtScheduler() {
  return [](std::chrono::milliseconds delay, std::function<void()> task) {
    // The timer has no context object, so the task runs even if the widget that asked for it is
    // gone. A task that touches a widget must check for that itself, as check() does.
    QTimer::singleShot(delay, std::move(task));
  };
}

// A name of blanks counts as none: "  " with the pattern "Killed" gives "Killed". The view points
// into trigger.name, and fromUtf8() copies it before the function returns.
QString triggerTitle(const triggers::Trigger& trigger) {
  const std::string_view name = triggers::blanksTrimmed(trigger.name);
  return name.empty() ? fromStd(trigger.pattern) : QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// ---- The editor

TriggerEditorSheet::TriggerEditorSheet(session::TriggersModel& model, triggers::Trigger trigger, bool isNew,
                                       QWidget* parent, Scheduler schedule)
    : NVSheet(isNew ? "New Trigger" : "Edit Trigger", "Save", parent),
      model_(model),
      trigger_(std::move(trigger)),
      isNew_(isNew),
      schedule_(std::move(schedule)) {
  setObjectName("trigger.editor");
  setConfirmSaves(true);
  auto* fields = new FormSection({});
  auto* name = new app_kit::FormField("Optional: the pattern names it", false, "trigger.name");
  name->setText(fromStd(trigger_.name));
  auto* pattern = new app_kit::FormField("CUDA out of memory|Killed", true, "trigger.pattern");
  pattern->setText(fromStd(trigger_.pattern));
  fields->addRow(new app_kit::FormRow("Name", name));
  fields->addRow(new app_kit::FormRow("Pattern", pattern));
  problemLabel_ = new QLabel;
  problemLabel_->setObjectName("trigger.problem");
  problemLabel_->setWordWrap(true);
  // Selectable, so that the engine's message can be copied.
  problemLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  problemLabel_->setFont(app_kit::kitFont(12.5));
  problemLabel_->setContentsMargins(14, 9, 14, 9);
  // A label does not paint its background by default, so the Window tint set below would not show
  // without this.
  problemLabel_->setAutoFillBackground(true);
  app_kit::tint(problemLabel_, QPalette::WindowText, kit::palette().danger);
  app_kit::tint(problemLabel_, QPalette::Window, kit::palette().dangerTint);
  problemLabel_->hide();
  fields->addRow(problemLabel_);
  footer_ = colouredLine(kEditorNote, kit::palette().secondaryText, 11);
  footer_->setObjectName("trigger.note");
  fields->footer()->addWidget(footer_);
  content()->addWidget(fields);

  auto* switches = new FormSection({});
  // The switches change the working copy only; the library sees nothing before Save, and Cancel
  // drops the changes.
  switches->addRow(switchRow("Highlight the line", trigger_.highlight, [this](bool on) { trigger_.highlight = on; },
                             "trigger.highlight"));
  switches->addRow(switchRow("Notify", trigger_.notify, [this](bool on) { trigger_.notify = on; }, "trigger.notify"));
  content()->addWidget(switches);

  // A new trigger is not stored yet, so there is nothing to delete, and a built-in one offers no
  // deletion.
  if (!isNew_ && !trigger_.isBuiltIn()) {
    auto* danger = new FormSection({});
    auto* remove = new app_kit::FormDestructiveRow("Delete Trigger", "trigger.delete");
    connect(remove, &QPushButton::clicked, this, &TriggerEditorSheet::askDelete);
    danger->addRow(remove);
    content()->addWidget(danger);
  }

  // textEdited comes from the user's typing and not from setText(), so filling the fields above
  // does not count as an edit.
  connect(name, &QLineEdit::textEdited, this, [this](const QString& text) { trigger_.name = text.toStdString(); });
  connect(pattern, &QLineEdit::textEdited, this, [this](const QString& text) {
    trigger_.pattern = text.toStdString();
    // Any verdict on show was for the old text. Clearing it also lets Save be used again after an
    // unreadable pattern.
    setProblem({}, false);
  });
  connect(this, &NVSheet::confirmed, this, &TriggerEditorSheet::save);
  connect(this, &NVSheet::cancelled, this, &TriggerEditorSheet::done);
  // Sets the first state of Save: a new trigger has an empty pattern, so the button starts
  // disabled.
  refresh();
}

// A time-out message does not block Save, because setProblem() keeps only unreadable patterns in
// problem_.
bool TriggerEditorSheet::canSave() const { return !isBlankPattern(trigger_.pattern) && problem_.isEmpty() && !checking_; }

void TriggerEditorSheet::refresh() { setConfirmEnabled(canSave()); }

// Shows one of two kinds of message. With `unreadable` the text is kept in problem_ and blocks
// Save until the pattern is edited; without it the text is only shown, as for a time-out. An empty
// text clears both and brings back the note, which shares its place with the message.
void TriggerEditorSheet::setProblem(const QString& text, bool unreadable) {
  problem_ = unreadable ? text : QString();
  problemLabel_->setText(unreadable ? "RE2 cannot read it: " + text : text);
  problemLabel_->setVisible(!text.isEmpty());
  footer_->setVisible(text.isEmpty());
  refresh();
}

void TriggerEditorSheet::save() {
  // Asked again here, so that a confirmation arriving during a check does not start a second one.
  if (!canSave()) return;
  check();
}

// The pattern goes exactly as typed; only a verdict on the pattern the sheet
// still holds may store it.
void TriggerEditorSheet::check() {
  // The state is set before the model is asked, so an answer given within that very call already
  // finds the right round and pattern.
  checking_ = true;
  checkedPattern_ = trigger_.pattern;
  // Say the first Save is round 1. If it times out, round_ becomes 2 and an answer for 1 no longer
  // matches; the next Save is round 3.
  const std::uint64_t round = ++round_;
  refresh();
  // Both callbacks can outlive the sheet. They hold a weak pointer to a flag that the destructor
  // clears, and must test it before they touch `this`.
  std::weak_ptr<bool> alive = alive_;
  model_.checkPattern(checkedPattern_, [this, alive, round](const std::string& error) {
    if (auto on = alive.lock(); on && *on) answered(round, error);
  });
  // The timer is not cancelled when an answer comes. After an answer at two seconds the round
  // still matches, but checking_ is false, so the time-out does nothing.
  schedule_(kCheckLimit, [this, alive, round] {
    auto on = alive.lock();
    if (!on || !*on || round != round_ || !checking_) return;
    ++round_;  // the late answer is not taken
    checking_ = false;
    setProblem("The core gave no answer within 10 seconds, so nothing was stored. Save tries again.", false);
  });
}

void TriggerEditorSheet::answered(std::uint64_t round, const std::string& error) {
  if (round != round_) return;
  // The verdict belongs to older text, so the current text goes out under a new round and a new
  // time limit, with no second click. If "Kil" was sent and "Killed" typed meanwhile, the answer
  // for "Kil" is dropped whether good or bad.
  if (trigger_.pattern != checkedPattern_) return check();  // edited while it was checked
  checking_ = false;
  if (!error.empty()) return setProblem(fromStd(error), true);
  // Only the name is trimmed.
  trigger_.name = std::string(triggers::blanksTrimmed(trigger_.name));
  model_.put(trigger_);
  emit done();
}

void TriggerEditorSheet::askDelete() {
  // `syncing` is a public member that may have been set to an empty function, so it is tested
  // before the call. It is asked when the question opens, so the wording fits that moment.
  const QString deleted = syncing && syncing() ? "It is deleted on all your devices." : "It is deleted on this device.";
  question_ = new QMessageBox(QMessageBox::Warning, "Delete " + triggerTitle(trigger_) + "?", deleted,
                              QMessageBox::Cancel, this);
  question_->setObjectName("trigger.deleteQuestion");
  question_->setText("Delete " + triggerTitle(trigger_) + "?");
  question_->setInformativeText(deleted);
  QPushButton* confirm = question_->addButton("Delete Trigger", QMessageBox::DestructiveRole);
  confirm->setObjectName("trigger.deleteConfirm");
  // The box deletes itself on closing, and question_, a QPointer, then turns null without further
  // work.
  question_->setAttribute(Qt::WA_DeleteOnClose);
  // Tied to this button alone, so Cancel closes the question and leaves the sheet open with its
  // edits.
  connect(confirm, &QPushButton::clicked, this, [this] {
    model_.deleteTrigger(trigger_.id);
    emit done();
  });
  // open() returns at once, so the deletion happens in the handler above and not after this line.
  question_->open();
}

// ---- The list

TriggersPane::TriggersPane(session::TriggersModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(18);
  auto* listHolder = new QWidget;
  // The trigger rows have a holder of their own, so rebuild() can clear them without touching the
  // New Trigger section below.
  list_ = new QVBoxLayout(listHolder);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(18);
  layout->addWidget(listHolder);

  auto* add = new FormSection({});
  auto* newButton = new QPushButton("New Trigger");
  newButton->setObjectName("trigger.new");
  connect(newButton, &QPushButton::clicked, this, [this] {
    // One reading of the clock fills both times, so they are equal. Nothing is stored here: the
    // trigger exists only in the sheet until Save, and Cancel leaves no trace of it.
    const triggers::Time now = triggers::now();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    edit({id.toStdString(), "", "", true, true, now, now}, true);
  });
  add->addEndsRow(newButton, new QWidget);
  add->footer()->addWidget(colouredLine(kListFooter, kit::palette().secondaryText, 11));
  layout->addWidget(add);

  subscription_ = model_.subscribe([this] { rebuild(); });
  // Fills the list for the first time; the subscription covers later changes.
  rebuild();
}

// Bound to the library by id: reads the book as it is now, and writes only
// while the book still holds the trigger.
QCheckBox* TriggersPane::flagSwitch(const QString& title, const std::string& id, bool triggers::Trigger::*flag) {
  // `flag` is a pointer to a member, so the same code serves both switches. A missing trigger
  // shows as off, and the state is set before connecting so that building a row writes nothing
  // back.
  auto* box = new QCheckBox;
  box->setAccessibleName(title);
  const triggers::Trigger* now = model_.book().trigger(id);
  box->setChecked(now != nullptr && now->*flag);
  connect(box, &QCheckBox::toggled, this, [this, id, flag](bool on) {
    // Looked up again at each toggle, because the book may have changed since the row was built.
    // Changing one flag in a fresh copy keeps a name or pattern that was edited in the meantime.
    const triggers::Trigger* current = model_.book().trigger(id);
    if (current == nullptr) return;
    triggers::Trigger changed = *current;
    changed.*flag = on;
    model_.put(std::move(changed));
  });
  return box;
}

// The held file's two ways out, above the list until the user takes one.
QWidget* TriggersPane::heldSection() {
  const auto& store = model_.store();
  auto* section = new FormSection("Triggers file");
  section->setObjectName("trigger.held");
  QString text = fromStd(store.path()) + " could not be read, so nothing is written to it until you choose.";
  // Added only when there is a copy, so the text does not promise one that was not made.
  if (!store.copyPath().empty()) text += " Its bytes are kept in " + fromStd(store.copyPath()) + ".";
  text += " Mend the file and read it again, or start afresh from the triggers listed here.";
  auto* line = colouredLine(text, kit::palette().danger, 12);
  line->setWordWrap(true);
  line->setContentsMargins(14, 9, 14, 9);
  section->addRow(line);
  auto* afresh = new QPushButton("Start Afresh");
  afresh->setObjectName("trigger.startAfresh");
  // Both buttons only tell the model. The section goes away at the next rebuild that finds held()
  // false.
  connect(afresh, &QPushButton::clicked, this, [this] { model_.startAfresh(); });
  auto* again = new QPushButton("Read Again");
  again->setObjectName("trigger.readAgain");
  connect(again, &QPushButton::clicked, this, [this] { model_.readAgain(); });
  section->addEndsRow(afresh, again);
  return section;
}

void TriggersPane::rebuild() {
  // The rows are made afresh and hold no state worth keeping. An open editor is a child of the
  // pane and not of this list, so it survives a rebuild with its unsaved edits.
  clearRows(list_);
  if (model_.held()) list_->addWidget(heldSection());
  for (const triggers::Trigger& trigger : model_.book().triggers) {
    const QString title = triggerTitle(trigger);
    auto* section = new FormSection(title);
    section->setObjectName("trigger.section." + title);
    // Has a value only for a pattern that could not be read; the switches and the edit button
    // still follow, so that the trigger can be mended.
    if (auto error = model_.patternError(trigger.id)) {
      auto* problem = colouredLine("RE2 cannot read it: " + fromStd(*error) + ". Shells run without this trigger.",
                                   kit::palette().danger, 12);
      problem->setObjectName("trigger.problem." + title);
      problem->setWordWrap(true);
      problem->setContentsMargins(14, 9, 14, 9);
      section->addRow(problem);
    }
    auto* pattern = new QLabel;
    pattern->setFont(app_kit::kitFont(12, QFont::Normal, true));
    pattern->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Allows 840 pixels, about two wrapped lines of 420, and cuts the middle so that both ends of
    // a long pattern stay readable. The font must be set first, because the width is measured with
    // it.
    pattern->setText(pattern->fontMetrics().elidedText(fromStd(trigger.pattern), Qt::ElideMiddle, 2 * 420));
    pattern->setWordWrap(true);
    pattern->setMinimumWidth(360);
    pattern->setMaximumWidth(440);
    pattern->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    section->addLabelledRow("Pattern", pattern);
    auto* highlight = flagSwitch("Highlight the Line", trigger.id, &triggers::Trigger::highlight);
    highlight->setObjectName("trigger.highlight." + title);
    section->addLabelledRow("Highlight the Line", highlight);
    auto* notify = flagSwitch("Notify", trigger.id, &triggers::Trigger::notify);
    notify->setObjectName("trigger.notify." + title);
    section->addLabelledRow("Notify", notify);
    auto* editButton = new QPushButton(trigger.isBuiltIn() ? "Edit…" : "Edit or Delete…");
    editButton->setObjectName("trigger.edit." + title);
    // Captures the trigger by value, since a reference into the book could dangle by the time of
    // the click. The sheet therefore opens with the trigger as it was at the last rebuild.
    connect(editButton, &QPushButton::clicked, this, [this, trigger] { edit(trigger, false); });
    section->addEndsRow(new QWidget, editButton);
    list_->addWidget(section);
  }
}

void TriggersPane::edit(const triggers::Trigger& trigger, bool isNew) {
  // At most one editor is kept. The old one is removed through the event loop, so it is not
  // destroyed while one of its own handlers may still be running; if it has already closed, the
  // QPointer is null.
  if (editor_) editor_->deleteLater();
  editor_ = new TriggerEditorSheet(model_, trigger, isNew, this, schedule_);
  // Must be handed over for each sheet, whose own default answers false and would make the delete
  // question speak of this device only.
  editor_->syncing = syncing;
  editor_->setAttribute(Qt::WA_DeleteOnClose);
  connect(editor_, &TriggerEditorSheet::done, editor_, &QDialog::close);
  editor_->open();
}

}  // namespace norvo::app_settings

#include "moc_triggers_pane.cpp"
