/*
 * Draws who may log in on a host from a shared state object that holds the choices; the widgets
 * hold none of their own. Ticking, typing, saving and cancelling only call that object, and a
 * change in it or in the book brings a redraw that rebuilds the sections from what it then says.
 * Members, other lines and keys not offered go into an upper holder, the pending changes into a
 * lower one. The field for a pasted key sits between them and is built once, so a redraw does not
 * take it away under the user's typing.
 */
#include "app/hosts/let_in_sheet.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>
#include <string>

#include "app/kit/colours.h"
#include "app/kit/plain_label.h"
#include "app/panes/tab_marks_view.h"
#include "connect/connect_model.h"
#include "hosts/text.h"
#include "kit/palette.h"

namespace norvo::app_hosts {
namespace {

using hosts::GroupTeam;
using hosts::HostLine;

QString letInText(const std::string& text) { return QString::fromStdString(text); }

// The search goes on behind the inserted text, so a replacement that contains the piece is not
// replaced again: "a" with "aa" turns "bab" into "baab" and stops. An empty piece would match at
// every place without end, hence the early return.
void replaceAll(std::string& text, std::string_view piece, std::string_view with) {
  if (piece.empty()) return;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + with.size()))
    text.replace(at, piece.size(), with);
}

// Made without a parent; the layout it is added to gives it one.
QLabel* letInLine(const std::string& text, double size, const kit::AdaptiveColour& colour, bool mono = false) {
  QLabel* label = app_kit::plainLabel(letInText(text), size, colour, nullptr, QFont::Normal, mono);
  label->setWordWrap(true);
  return label;
}

// A fingerprint in fixed-width letters that can be marked with the mouse, to be copied or
// compared.
QLabel* selectableLine(const std::string& text, double size, const kit::AdaptiveColour& colour) {
  QLabel* label = letInLine(text, size, colour, true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// A row of the section's card: a column of lines, 1 apart, and an optional
// control at the trailing end; it keeps its own margins inside the card.
QWidget* letInRow(const std::vector<QWidget*>& lines, QWidget* control, int vertical = 6) {
  auto* row = new QWidget;
  row->setProperty("formRowGroup", true);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(14, vertical, 14, vertical);
  layout->setSpacing(10);
  auto* column = new QVBoxLayout;
  column->setSpacing(1);
  for (QWidget* line : lines) column->addWidget(line);
  // The stretch gives the lines all spare width, which pushes the control to the trailing edge.
  layout->addLayout(column, 1);
  if (control) layout->addWidget(control, 0, Qt::AlignVCenter);
  return row;
}

// A section with a footer of the kit's look whose text is given whole.
app_kit::FormSection* letInSection(const std::string& title, const std::string& footer) {
  auto* section = new app_kit::FormSection(letInText(title));
  section->setFooter(letInText(footer));
  return section;
}

// A fixed place in the sheet that each redraw empties and fills, so the rebuilt sections keep
// their position around the key field.
QWidget* holderOf(QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(20);
  return holder;
}

// Gives the warning under a member's row, or an empty string when the key is simply on or off. For
// a changed key it lists the fingerprint of each old line, separated by commas, so the user can
// see what the host holds now.
std::string warningOf(const connect::LetInSheet& state, const hosts::MemberPair& pair) {
  switch (state.standing(pair)) {
    case GroupTeam::Standing::kOff:
    case GroupTeam::Standing::kOn: return {};
    case GroupTeam::Standing::kChanged: {
      std::string prints;
      for (const HostLine& line : state.oldLines(pair)) {
        if (!prints.empty()) prints += ", ";
        prints += HostLine::fingerprint(line.blob);
      }
      return "Its key changed since it was let in: the host holds " + prints + ". Make sure " +
             pair.second.displayName() + " made it anew before you save.";
    }
    case GroupTeam::Standing::kElsewhere:
      return "Its key is on the host already, in a line not put on for " + state.groupName() +
             ". Nothing here changes it.";
  }
  // The switch names its cases without a default, so this is reached only by a value outside them.
  return {};
}

// A comment of nothing but the prefix (its last space trimmed away) names nothing either.
std::string otherName(const HostLine& line, const std::string& groupName) {
  // The space added to the comment restores the one that trimming took from a bare prefix. Joining
  // the words again with single spaces tidies the rest: two words set three spaces apart end up
  // one apart.
  const std::vector<std::string> left = hosts::words(HostLine::commentName(line.comment + " ", groupName));
  std::string name;
  for (const std::string& word : left) name += (name.empty() ? "" : " ") + word;
  return name.empty() ? "A key" : name;
}

// The cases go from the most specific to the fallback. The marker for a sent key is checked before
// the people, then a person still in the team's share gets the text about devices. Without a team,
// a share or a match, the holder counts as gone from the group.
std::string otherDescription(const HostLine& first, const GroupTeam* team, const std::string& groupName) {
  if (first.member == HostLine::kSentMember) return "A key someone sent";
  if (team && team->share)
    for (const auto& person : team->share->people)
      if (person.userID == first.member) return "No longer one of their devices, or its key is not offered";
  return "No longer in " + groupName;
}

}  // namespace

LetInSheet::LetInSheet(std::shared_ptr<connect::LetInSheet> state, connect::ConnectModel& model, QWidget* parent)
    : NVSheet("Who May Log In", "Save", parent), state_(std::move(state)) {
  setObjectName("letin.sheet");
  setConfirmSaves(true);
  const auto& palette = kit::palette();
  trust_ = letInLine({}, 13, palette.warning);
  trust_->setObjectName("letin.trust");
  content()->addWidget(trust_);
  upper_ = holderOf(this);
  content()->addWidget(upper_);

  auto* sent = new app_kit::FormSection("A key someone sent you");
  auto* field = new QWidget;
  field->setProperty("formRowGroup", true);
  auto* fieldColumn = new QVBoxLayout(field);
  fieldColumn->setContentsMargins(0, 0, 0, 0);
  fieldColumn->setSpacing(0);
  pasted_ = new app_kit::FormField("ecdsa-sha2-nistp256 AAAA\u2026", true, "letin.pasted");
  pasted_->setMinimumHeight(app_kit::FormCard::kRowHeight);
  pasted_->setTextMargins(14, 0, 14, 0);
  fieldColumn->addWidget(pasted_);
  notAKey_ = letInLine("This is not a public key.", 12, palette.warning);
  notAKey_->setObjectName("letin.notAKey");
  notAKey_->setContentsMargins(14, 0, 14, 8);
  fieldColumn->addWidget(notAKey_);
  sent->addRow(field);
  sentFooter_ = app_kit::colouredLine({}, palette.tertiaryText, 12);
  sentFooter_->setTextFormat(Qt::PlainText);
  sent->footer()->addWidget(sentFooter_);
  content()->addWidget(sent);

  lower_ = holderOf(this);
  content()->addWidget(lower_);
  failure_ = letInLine({}, 12.5, palette.warning);
  failure_->setObjectName("letin.failure");
  content()->addWidget(failure_);
  content()->addStretch(1);

  // textEdited comes only from the user's own typing, so the setText in redraw() does not come
  // back to the state as a new edit.
  connect(pasted_, &QLineEdit::textEdited, this, [this](const QString& text) { state_->setPasted(text.toStdString()); });
  connect(this, &NVSheet::confirmed, this, [this] { state_->save(); });
  connect(this, &NVSheet::cancelled, this, [this] { state_->cancel(); });
  // Subscribed after all fixed widgets exist, because redraw() touches each of them. The callbacks
  // hold `this`, while the state is shared and may live longer, so the watches must end with the
  // sheet.
  stateWatch_ = state_->subscribe([this] { redraw(); });
  bookWatch_ = model.observe(connect::ConnectField::kBook).subscribe([this] { redraw(); });
  redraw();
}

void LetInSheet::showEvent(QShowEvent* event) {
  NVSheet::showEvent(event);
  // Spontaneous show events come from the window system, such as a window restored from the task
  // bar. Only a showing by the program itself counts as the sheet appearing.
  if (!event->spontaneous()) state_->appear();
}

void LetInSheet::redraw() {
  const auto& state = *state_;
  const std::string account = state.account();
  std::string trust =
      "A member you let in on a host logs in as that host's account: they can see and control every shell of "
      "that account there, yours too, and do anything the account may.";
  // The phrase must stand in the text above word for word, or the account would go unnamed. With
  // the account "root@lab" the sentence reads "logs in as root@lab: they can see and control every
  // shell of that account".
  replaceAll(trust, "that host's account", account);
  trust_->setText(letInText(trust));

  app_kit::clearRows(upper_->layout());
  app_kit::clearRows(lower_->layout());
  // The old sections are gone with their rows. A section with nothing to show is not built again,
  // and its pointer stays null.
  members_ = other_ = notOffered_ = changes_ = nullptr;
  // The order of these calls is the order of the sections on the sheet.
  drawMembers(state.offered());
  drawOthers();
  drawNotOffered();
  drawChanges();
  upper_->setVisible(upper_->layout()->count() > 0);
  // An empty holder left visible would still take its spacing in the column, so it is hidden when
  // there are no changes to show.
  lower_->setVisible(lower_->layout()->count() > 0);

  const std::string group = state.groupName();
  sentFooter_->setText(letInText("A member who may only view " + group +
                                 " sends their key from the group's page (Send My Key\u2026)."));
  // Written only when the two differ. setText moves the cursor to the end, which would disturb
  // someone typing in the middle of a key; while they type, field and state already agree.
  if (pasted_->text().toStdString() != state.pasted()) pasted_->setText(letInText(state.pasted()));
  // An empty field, or one with only spaces, is not called wrong. The warning needs some text that
  // does not read as a key.
  notAKey_->setVisible(!hosts::words(state.pasted()).empty() && !state.pastedLine());
  failure_->setVisible(state.failure().has_value());
  failure_->setText(letInText(state.failure().value_or("")));
  confirmButton()->setText(state.saving() ? "Saving\u2026" : "Save");
  setConfirmEnabled(state.canSave());
}

void LetInSheet::drawMembers(const std::vector<hosts::MemberPair>& offered) {
  const auto& state = *state_;
  const auto& palette = kit::palette();
  members_ = letInSection(state.host().title(), "Each person logs in with their own device's key. Saving changes " +
                                                    state.account() + "'s authorized_keys there.");
  members_->setObjectName("letin.members");
  // While the host is being asked, a waiting row stands first and the text about no one having a
  // key is held back. Keys already offered are still listed below it.
  if (state.asking()) {
    auto* row = new QWidget;
    row->setProperty("formRowGroup", true);
    row->setObjectName("letin.asking");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(8);
    layout->addWidget(new app_panes::BusySpinner(14), 0, Qt::AlignVCenter);
    layout->addWidget(letInLine("Asking " + state.host().title() + " whose keys it holds\u2026", 13,
                                palette.secondaryText), 1);
    members_->addRow(row);
  } else if (offered.empty()) {
    QLabel* none = letInLine("No one in " + state.groupName() +
                                 " has a device key here yet. A member who may change the group sends theirs "
                                 "when they open it; one who may only view it sends it to you, for the field below.",
                             13, palette.secondaryText);
    none->setObjectName("letin.noOne");
    none->setContentsMargins(14, 14, 14, 14);
    none->setProperty("formRowGroup", true);
    members_->addRow(none);
  }
  for (const auto& pair : offered) {
    const auto& [key, person] = pair;
    std::vector<QWidget*> lines = {letInLine(person.displayName(), 13.5, palette.primaryText),
                                   letInLine(key.deviceName, 11.5, palette.secondaryText),
                                   selectableLine(HostLine::fingerprint(key.keyBlob()), 10.5, palette.secondaryText)};
    if (std::string warning = warningOf(state, pair); !warning.empty()) {
      lines.push_back(letInLine(warning, 11.5, palette.warning));
      lines.back()->setObjectName("letin.warning");
    }
    auto* toggle = new QCheckBox;
    toggle->setObjectName(letInText("letin.toggle." + key.deviceName));
    toggle->setAccessibleName(letInText(person.displayName() + " on " + key.deviceName));
    // Set before the signal is connected below, so drawing a tick does not write it back to the
    // state as a user's choice. Until the state is tagged the box shows no tick and cannot be
    // used.
    toggle->setChecked(state.tagged() && state.isWanted(pair));
    // A key that the host holds in a line of another origin cannot be switched here, in keeping
    // with its warning that nothing here changes it.
    toggle->setEnabled(state.tagged() && !state.saving() &&
                       state.standing(pair) != GroupTeam::Standing::kElsewhere);
    // The pair is captured by copy, because the click comes long after the list that it was drawn
    // from.
    connect(toggle, &QCheckBox::toggled, this, [this, pair](bool on) { state_->setWanted(pair, on); });
    QWidget* row = letInRow(lines, toggle);
    row->setObjectName(letInText("letin." + key.deviceName));
    members_->addRow(row);
  }
  upper_->layout()->addWidget(members_);
}

void LetInSheet::drawOthers() {
  const auto& state = *state_;
  const auto groups = state.otherLines();
  if (groups.empty()) return;
  const auto& palette = kit::palette();
  const std::string group = state.groupName();
  other_ = letInSection("Also on the host", "Lines put on for " + group +
                                                " that are no device above. Those switched off go when you save.");
  other_->setObjectName("letin.other");
  for (const auto& lines : groups) {
    // One row stands for a whole group of lines. Name, description and the switch's id come from
    // its first line, so a group must not be empty.
    std::vector<QWidget*> column = {letInLine(otherName(lines.front(), group), 13.5, palette.primaryText),
                                    letInLine(otherDescription(lines.front(), state.team(), group), 11.5,
                                              palette.secondaryText)};
    for (const HostLine& line : lines) {
      std::string print = HostLine::fingerprint(line.blob);
      // Marks the listing line, so that it can be told from the other fingerprints in the same
      // row.
      if (line.kind == HostLine::kListingKind) print += " (listing)";
      column.push_back(letInLine(print, 10.5, palette.secondaryText, true));
    }
    auto* toggle = new QCheckBox;
    toggle->setObjectName(letInText("letin.keep." + lines.front().holderID()));
    // A tick means that the lines stay. Taking it away marks the whole group for removal at the
    // next save.
    toggle->setChecked(state.isKept(lines));
    toggle->setEnabled(state.tagged() && !state.saving());
    // Captured by copy, since the groups are local to this method and gone by the time of a click.
    connect(toggle, &QCheckBox::toggled, this, [this, lines](bool on) { state_->setKept(lines, on); });
    other_->addRow(letInRow(column, toggle));
  }
  upper_->layout()->addWidget(other_);
}

void LetInSheet::drawNotOffered() {
  const auto& state = *state_;
  const auto keys = state.notOffered();
  if (keys.empty()) return;
  const auto& faint = kit::palette().tertiaryText;
  notOffered_ = letInSection("Not offered", "Keys of the team's devices that cannot be let in here, each with why.");
  notOffered_->setObjectName("letin.notOffered");
  for (const auto& [key, why, print] : keys) {
    std::vector<QWidget*> lines = {letInLine(key.deviceName.empty() ? "A device" : key.deviceName, 13, faint),
                                   letInLine(why, 11.5, faint)};
    // Named before the fingerprint is added: until then the last line is the reason, afterwards it
    // would be the fingerprint.
    lines.back()->setObjectName("letin.notOffered.why");
    if (!print.empty()) lines.push_back(letInLine(print, 10.5, faint, true));
    notOffered_->addRow(letInRow(lines, nullptr));
  }
  upper_->layout()->addWidget(notOffered_);
}

void LetInSheet::drawChanges() {
  const auto& state = *state_;
  // Nothing is listed before the state is tagged, just as the switches above stay disabled until
  // then.
  if (!state.tagged()) return;
  const auto changes = state.shownChanges();
  if (changes.empty()) return;
  const auto& palette = kit::palette();
  changes_ = letInSection("When you save",
                          "Before you let a key in, compare its fingerprint with the one on the person's device, on "
                          "its Keys page.");
  changes_->setObjectName("letin.changes");
  for (const auto& change : changes) {
    // The fingerprint can be selected, for the comparison that the footer asks for.
    changes_->addRow(letInRow({letInLine((change.adds ? "Adds " : "Removes ") + change.name, 13, palette.primaryText),
                               selectableLine(change.fingerprint, 10.5, palette.secondaryText)},
                              nullptr, 5));
  }
  lower_->layout()->addWidget(changes_);
}

}  // namespace norvo::app_hosts

#include "moc_let_in_sheet.cpp"
