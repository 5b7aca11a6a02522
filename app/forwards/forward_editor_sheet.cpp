/*
 * Builds the form from the editor's copy of a forward and writes each change straight back into
 * that copy, so saving has nothing to collect from the fields. Save and Delete have the editor
 * act, then accept the sheet and call finish(); Cancel goes to finish() alone. The flag finished_
 * lets the caller's callback run only once, whichever way the sheet closes.
 */
#include "app/forwards/forward_editor_sheet.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/forwards/qt_text.h"
#include "app/kit/colours.h"
#include "app/kit/plain_label.h"
#include "connect/connect_model.h"
#include "kit/palette.h"

namespace norvo::app_forwards {

// The base class is initialised before the members, so item.isNew is read before the item is moved
// into editor_.
ForwardEditorSheet::ForwardEditorSheet(connect::ConnectModel& model, forwards::ForwardsModel& running,
                                       forwards::ForwardEditorItem item, std::function<void()> done, QWidget* parent)
    : NVSheet(q(item.isNew ? forwards::kNewForwardTitle : forwards::kEditForwardTitle),
              q(item.isNew ? forwards::kSaveAndStart : forwards::kSave), parent),
      editor_(model, running, std::move(item)),
      done_(std::move(done)),
      connect_(model) {
  setObjectName("forwards.editor");
  setConfirmSaves(true);
  auto* ports = new app_kit::FormSection({}, this);
  host_ = new QComboBox;
  host_->setObjectName("forward.host");
  // The list is filled before the signal is connected, so choosing the forward's present host here
  // does not write to the editor.
  for (const hosts::SavedHost& h : model.book().hosts) {
    host_->addItem(q(h.title()), q(h.id.text()));
    if (h.id == editor_.forward().hostID) host_->setCurrentIndex(host_->count() - 1);
  }
  QObject::connect(host_, &QComboBox::currentIndexChanged, this, [this, &model](int index) {
    // Entries stand in the order of the book's hosts, so an index serves for both. Qt sends -1
    // when no entry is current.
    if (index >= 0 && static_cast<std::size_t>(index) < model.book().hosts.size())
      editor_.forward().hostID = model.book().hosts[static_cast<std::size_t>(index)].id;
  });
  remote_ = portField("8188", "forward.remotePort", &forwards::ForwardEditor::remotePortText,
                      &forwards::ForwardEditor::setRemotePortText);
  local_ = portField("The same", "forward.localPort", &forwards::ForwardEditor::localPortText,
                     &forwards::ForwardEditor::setLocalPortText);
  label_ = new app_kit::FormField("Optional: ComfyUI", false, "forward.label");
  label_->setText(q(editor_.forward().label));
  // textEdited comes only from the user's typing, not from setText, so filling the field above
  // writes nothing back.
  QObject::connect(label_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { editor_.forward().label = text.toStdString(); });
  ports->addRow(new app_kit::FormRow("Host", host_));
  ports->addRow(new app_kit::FormRow("Port there", remote_));
  ports->addRow(new app_kit::FormRow("Here", local_));
  ports->addRow(new app_kit::FormRow("What it is", label_));
  ports->setFooter(q(forwards::kPortsFooter));
  content()->addWidget(ports);

  auto* start = new app_kit::FormSection({}, this);
  start->addRow(startRow());
  start->setFooter(q(forwards::kStartFooter));
  content()->addWidget(start);

  // A new forward has nothing to delete, so delete_ stays null for it.
  if (!editor_.isNew()) {
    auto* removal = new app_kit::FormSection({}, this);
    delete_ = new app_kit::FormDestructiveRow(q(forwards::kDeleteForward), "forward.delete");
    removal->addRow(delete_);
    content()->addWidget(removal);
    QObject::connect(delete_, &QPushButton::clicked, this, [this] { askToDelete(); });
  }
  content()->addStretch(1);

  // The port fields update this only when they are edited, so the first state is set here.
  setConfirmEnabled(editor_.canConfirm());
  QObject::connect(this, &NVSheet::confirmed, this, [this] { save(); });
  QObject::connect(this, &NVSheet::cancelled, this, [this] { finish(); });
}

// The member pointers let both port fields share this code, each with its own getter and setter.
app_kit::FormField* ForwardEditorSheet::portField(const QString& prompt, const QString& identifier,
                                                  std::string (forwards::ForwardEditor::*read)() const,
                                                  void (forwards::ForwardEditor::*write)(std::string_view)) {
  auto* field = new app_kit::FormField(prompt, true, identifier);
  field->setText(q((editor_.*read)()));
  // The field shows what was stored, so a letter typed vanishes at once.
  QObject::connect(field, &QLineEdit::textEdited, this, [this, field, read, write](const QString& text) {
    (editor_.*write)(text.toStdString());
    const QString stored = q((editor_.*read)());
    // setText moves the cursor to the end, so it is called only when the stored text differs. It
    // does not send textEdited, so this handler is not entered again.
    if (field->text() != stored) field->setText(stored);
    setConfirmEnabled(editor_.canConfirm());
  });
  return field;
}

QWidget* ForwardEditorSheet::startRow() {
  auto* row = new QWidget;
  row->setMinimumHeight(app_kit::FormCard::kRowHeight);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);  // the card insets the row
  layout->setSpacing(10);
  layout->addWidget(app_kit::plainLabel(q(forwards::kStartsWithConnection), 13.5, kit::palette().primaryText, row));
  starts_ = new QCheckBox(row);
  starts_->setObjectName("forward.startsWithConnection");
  starts_->setChecked(editor_.forward().startsWithConnection);
  QObject::connect(starts_, &QCheckBox::toggled, this, [this](bool on) { editor_.forward().startsWithConnection = on; });
  layout->addWidget(starts_);
  layout->addStretch(1);
  return row;
}

void ForwardEditorSheet::save() {
  // save() is public and can be called without the button, so the condition is checked again here.
  if (!editor_.canConfirm() || finished_) return;
  editor_.save();
  accept();
  finish();
}

void ForwardEditorSheet::askToDelete() {
  // The box deletes itself when it closes, which clears this QPointer, so the question can be
  // asked again after a Cancel.
  if (question_) return;
  question_ = new QMessageBox(QMessageBox::NoIcon, q(forwards::kDeleteQuestion), q(forwards::kDeleteQuestion),
                              QMessageBox::NoButton, this);
  question_->setObjectName("forward.deleteQuestion");
  // `syncing` may be an empty function, which counts as not syncing.
  question_->setInformativeText(q(forwards::deleteMessage(connect_.syncing && connect_.syncing())));
  auto* remove = question_->addButton(q(forwards::kDeleteForward), QMessageBox::DestructiveRole);
  question_->addButton(QMessageBox::Cancel);
  question_->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(remove, &QPushButton::clicked, this, [this] {
    editor_.remove();
    accept();
    finish();
  });
  // open() returns at once; the deletion happens later, in the handler above. Cancel has no
  // handler and just closes the box.
  question_->open();
}

void ForwardEditorSheet::finish() {
  if (finished_) return;
  // Set before the callback runs, so a call back into save() or finish() from there does nothing.
  finished_ = true;
  if (done_) done_();
}

}  // namespace norvo::app_forwards

#include "moc_forward_editor_sheet.cpp"
