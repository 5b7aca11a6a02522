#include "app/hosts/group_editor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/hosts/plain_label.h"
#include "app/kit/colour_swatches.h"
#include "app/kit/colours.h"
#include "app/kit/tiles.h"
#include "connect/destination_text.h"
#include "kit/palette.h"

namespace norvo::app_hosts {
namespace {

std::string hostLine(const hosts::SavedHost& host, const hosts::HostBook& book) {
  std::string line = host.user;
  const auto jump = book.jump(host);
  if (!jump.empty()) line += (line.empty() ? "" : " \u00B7 ") + ("via " + jump);
  return line;
}

QWidget* hostRow(const hosts::SavedHost& host, const hosts::HostBook& book) {
  auto* row = new QWidget;
  row->setObjectName("group.host");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(10);
  layout->addWidget(new app_kit::HostTile(kit::tileLook(host), 28, 8, false, row));
  auto* lines = new QVBoxLayout;
  lines->setSpacing(1);
  auto* title = new QLabel(q(host.title()), row);
  title->setFont(app_kit::kitFont(13.5));
  auto* line = new QLabel(q(hostLine(host, book)), row);
  line->setObjectName("group.hostLine");
  line->setFont(app_kit::kitFont(11.5));
  app_kit::tint(line, QPalette::WindowText, kit::palette().secondaryText);
  lines->addWidget(title);
  lines->addWidget(line);
  layout->addLayout(lines, 1);
  return row;
}

}  // namespace

GroupEditorSheet::GroupEditorSheet(connect::ConnectModel& model, connect::GroupEditorItem item,
                                   std::function<void()> done, QWidget* parent)
    : NVSheet(item.isNew ? "New Group" : "Edit Group", item.isNew ? "Create" : "Save", parent), model_(model),
      isNew_(item.isNew), group_(std::move(item.group)), done_(std::move(done)) {
  setObjectName("hosts.groupEditor");
  setConfirmSaves(true);
  auto* fields = new app_kit::FormSection({}, this);
  name_ = new app_kit::FormField("Required", false, "group.name");
  name_->setText(q(group_.name));
  swatches_ = new app_kit::ColourSwatches(group_.colour);
  jump_ = new app_kit::FormField("Optional, for all its hosts", true, "group.jump");
  jump_->setText(q(group_.jump));
  fields->addRow(new app_kit::FormRow("Name", name_));
  fields->addRow(new app_kit::FormRow("Colour", swatches_));
  fields->addRow(new app_kit::FormRow("Through", jump_));
  fields->footer()->addWidget(app_kit::colouredLine(
      "Hosts in the group go through this host unless their own Through says otherwise.", kit::palette().tertiaryText));
  content()->addWidget(fields);
  problem_ = app_kit::colouredLine({}, kit::palette().danger);
  problem_->setObjectName("group.problem");
  problem_->hide();
  content()->addWidget(problem_);

  if (!isNew_) {
    hosts_ = new app_kit::FormSection("Hosts", this);
    hosts_->footer()->addWidget(app_kit::colouredLine("Move hosts in from the host editor, or drag a host onto the group.",
                                                      kit::palette().tertiaryText));
    content()->addWidget(hosts_);
    fillHosts();
    const auto team = model_.book().teams.find(group_.id);
    const bool sharedByOther = team != model_.book().teams.end() && !team->second.owner.empty();
    if (!sharedByOther) {
      auto* section = new app_kit::FormSection({}, this);
      delete_ = new app_kit::FormDestructiveRow("Delete Group", "group.delete");
      section->addRow(delete_);
      section->footer()->addWidget(app_kit::colouredLine(team != model_.book().teams.end()
                                                             ? "Its hosts stay yours, without a group. The people it is "
                                                               "shared with lose it."
                                                             : "Its hosts stay, without a group.",
                                                         kit::palette().tertiaryText));
      content()->addWidget(section);
      connect(delete_, &QPushButton::clicked, this, [this] { askToDelete(); });
    }
    bookWatch_ = model_.observe(connect::ConnectField::kBook).subscribe([this] { fillHosts(); });
  }

  auto follow = [this] {
    group_.name = name_->text().toStdString();
    group_.jump = jump_->text().toStdString();
    setConfirmEnabled(!connect::trimmed(group_.name).empty());
    problem_->hide();
  };
  connect(name_, &QLineEdit::textEdited, this, follow);
  connect(jump_, &QLineEdit::textEdited, this, follow);
  connect(swatches_, &app_kit::ColourSwatches::colourChanged, this,
          [this](const hosts::TileColour& colour) { group_.colour = colour; });
  setConfirmEnabled(!connect::trimmed(group_.name).empty());
  connect(this, &NVSheet::confirmed, this, [this] { save(); });
  connect(this, &NVSheet::cancelled, this, [this] {
    if (!finished_ && done_) {
      finished_ = true;
      done_();
    }
  });
}

QStringList GroupEditorSheet::hostLines() const {
  QStringList lines;
  if (!hosts_) return lines;
  for (auto* label : hosts_->findChildren<QLabel*>()) {
    if (label->objectName() == "group.hostLine" || label->objectName() == "group.noHosts") lines << label->text();
  }
  return lines;
}

void GroupEditorSheet::fillHosts() {
  if (!hosts_) return;
  app_kit::clearRows(hosts_->rows());
  const auto hosts = model_.book().hostsInGroup(group_.id);
  if (hosts.empty()) {
    auto* none = app_kit::colouredLine("No hosts yet.", kit::palette().tertiaryText, 13);
    none->setObjectName("group.noHosts");
    hosts_->addRow(none);
  }
  for (const auto& host : hosts) hosts_->addRow(hostRow(host, model_.book()));
}

void GroupEditorSheet::save() {
  if (connect::trimmed(group_.name).empty()) return;
  // A group the user may not change is refused by the model; saying so
  // beats closing as if it had been stored.
  if (!model_.book().mayEditGroup(group_.id)) {
    problem_->setText("You may only view this group: its owner's changes reach you, yours are not stored.");
    problem_->show();
    setConfirmEnabled(false);
    return;
  }
  model_.saveGroup(group_);
  finished_ = true;
  accept();
  if (done_) done_();
}

void GroupEditorSheet::askToDelete() {
  question_ = new QMessageBox(QMessageBox::NoIcon, q("Delete " + group_.name + "?"), q("Delete " + group_.name + "?"),
                              QMessageBox::NoButton, this);
  question_->setObjectName("group.deleteQuestion");
  auto* remove = question_->addButton("Delete Group", QMessageBox::DestructiveRole);
  question_->addButton(QMessageBox::Cancel);
  question_->setAttribute(Qt::WA_DeleteOnClose);
  connect(remove, &QPushButton::clicked, this, [this] {
    model_.removeGroup(group_.id);
    finished_ = true;
    accept();
    if (done_) done_();
  });
  question_->open();
}

}  // namespace norvo::app_hosts

#include "moc_group_editor.cpp"
