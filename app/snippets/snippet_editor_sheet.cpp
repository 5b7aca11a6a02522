/*
 * Builds the sheet that makes or edits one snippet, and keeps a draft, snippet_, that the controls
 * write into. Changes that other controls depend on go through refresh(), which sets the buttons,
 * footers, chips and group picker again from the draft, the library and the host model. The
 * library is touched only by save() and remove(). Those two and Cancel all end in finish(), which
 * reports to the caller once. Questions about deleting or naming a group are put into dialog_, and
 * their answers come back through callbacks.
 */
#include "app/snippets/snippet_editor_sheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/kit/appearance.h"
#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"
#include "app/kit/plain_label.h"
#include "app/snippets/flow_layout.h"
#include "app/snippets/snippets_text.h"
#include "connect/snippet_hosts.h"
#include "connect/snippet_views.h"
#include "kit/palette.h"

namespace norvo::app_snippets {

using snippets::SnippetHost;

namespace {

// The value of "New Group…" in the group picker: no group name starts with
// a space once trimmed, so it cannot stand for one.
constexpr const char* kNewGroup = " new";

// Adds an empty footer line for the caller to fill. It is set to plain text so that a name
// containing markup is shown as typed, not rendered.
QLabel* footerLine(app_kit::FormSection* section) {
  QLabel* line = app_kit::colouredLine({}, kit::palette().tertiaryText, 12);
  line->setTextFormat(Qt::PlainText);
  line->setWordWrap(true);
  section->footer()->addWidget(line);
  return line;
}

// A chosen host: its label and a cross on an accent capsule.
class HostChip : public QPushButton {
 public:
  HostChip(const QString& label, QWidget* parent) : QPushButton(parent) {
    setObjectName(QStringLiteral("snippet.chip"));
    setToolTip(QStringLiteral("Remove"));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setText(label);
    setIcon(app_kit::symbolIcon("xmark"));
    setIconSize(QSize(9, 9));
    setLayoutDirection(Qt::RightToLeft);  // the cross after the label
    setFont(app_kit::kitFont(12, QFont::Normal, true));
    app_kit::tint(this, QPalette::ButtonText, kit::palette().accent);
    setFixedHeight(26);
  }
  QSize sizeHint() const override {
    // The label, a gap of 5, the 9-wide cross and 10 of padding at each end: a label 60 wide gives
    // a chip 94 wide.
    return {fontMetrics().horizontalAdvance(text()) + 5 + 9 + 20, 26};
  }

 protected:
  // Draws the whole chip without the base class, so its numbers must agree with sizeHint(). In a
  // chip 94 wide the inner box runs from 10 to 84: a 60-wide label ends at 70 and the cross starts
  // at 75, which leaves the gap of 5.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    QPainterPath capsule;
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(capsule, app_kit::resolved(kit::palette().accentTint));
    painter.setPen(app_kit::resolved(kit::palette().accent));
    painter.setFont(font());
    const QRectF inner = box.adjusted(10, 0, -10, 0);
    painter.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft, text());
    icon().paint(&painter, QRect(int(inner.right()) - 9, (height() - 9) / 2, 9, 9));
  }
};

// "+ Add": a dashed capsule that opens the menu of hosts to add.
class AddButton : public QToolButton {
 public:
  explicit AddButton(QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("snippet.add"));
    setText(QStringLiteral("+ Add"));
    setPopupMode(QToolButton::InstantPopup);
    setFont(app_kit::kitFont(12, QFont::Normal, true));
    setFixedHeight(26);
  }
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 20, 26}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The disabled look appears when refreshChips() finds no host left to offer.
    QColor colour = app_kit::resolved(isEnabled() ? kit::palette().secondaryText : kit::palette().tertiaryText);
    QPen pen(colour, 1, Qt::CustomDashLine);
    pen.setDashPattern({3, 3});
    painter.setPen(pen);
    // Inset by half the pen's width, so the 1-wide outline is not cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
};

}  // namespace

// chosen_ is kept apart from the host list. It starts true only when the snippet already names
// hosts, since a stored snippet with an empty list is one for all hosts.
SnippetEditorSheet::SnippetEditorSheet(snippets::SnippetsModel& snippets, connect::ConnectModel& connectModel,
                                       SnippetEditorItem item, std::function<void()> done, QWidget* parent)
    : NVSheet(item.isNew ? QStringLiteral("New Snippet") : QStringLiteral("Edit Snippet"), QStringLiteral("Save"),
              parent),
      snippets_(snippets),
      connect_(connectModel),
      isNew_(item.isNew),
      done_(std::move(done)),
      snippet_(std::move(item.snippet)),
      chosen_(!snippet_.hosts.empty()) {
  setObjectName(QStringLiteral("snippet.editor"));
  setConfirmSaves(true);

  // Name and text.
  auto* first = new app_kit::FormSection({}, this);
  auto* name = new app_kit::FormField(QStringLiteral("Optional: the first line names it"), false,
                                      QStringLiteral("snippet.name"));
  name->setText(q(snippet_.name));
  // The name goes into the draft as typed, without a refresh; save() trims it.
  connect(name, &QLineEdit::textChanged, this, [this](const QString& text) { snippet_.name = text.toStdString(); });
  first->addRow(new app_kit::FormRow(QStringLiteral("Name"), name));
  auto* block = new QWidget;
  auto* blockColumn = new QVBoxLayout(block);
  blockColumn->setContentsMargins(14, 10, 14, 10);
  blockColumn->setSpacing(8);
  auto* textLabel = new QLabel(QStringLiteral("Text"), block);
  textLabel->setFont(app_kit::kitFont(13.5));
  blockColumn->addWidget(textLabel);
  text_ = new QPlainTextEdit(block);
  text_->setObjectName(QStringLiteral("snippet.text"));
  text_->setFont(app_kit::kitFont(12.5, QFont::Normal, true));
  text_->setMinimumHeight(110);
  text_->setTabChangesFocus(true);
  text_->setPlainText(q(snippet_.text));
  // A style sheet holds resolved colours: drawn again when the appearance turns.
  const auto wellStyle = [this] {
    const kit::Palette& colours = kit::palette();
    text_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                                        "border-radius: 8px; padding: 8px; }")
                             .arg(app_kit::resolved(colours.well).name(), app_kit::resolved(colours.primaryText).name(),
                                  app_kit::resolved(colours.separator).name()));
  };
  wellStyle();
  // text_ is the context object, so the connection ends with the widget that the lambda restyles.
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, text_, wellStyle);
  // Connected after the text was filled in, because refresh() uses the footer, segments, chips and
  // group picker, which are made further down. Filling the field with the connection in place
  // would reach them too early.
  connect(text_, &QPlainTextEdit::textChanged, this, [this] {
    snippet_.text = text_->toPlainText().toStdString();
    refresh();
  });
  blockColumn->addWidget(text_);
  first->addRow(block);
  content()->addWidget(first);

  // Press Return.
  returnSection_ = new app_kit::FormSection({}, this);
  auto* returnRow = new QWidget;
  auto* returnLine = new QHBoxLayout(returnRow);
  returnLine->setContentsMargins(14, 0, 14, 0);
  auto* returnLabel = new QLabel(QStringLiteral("Press Return after it"), returnRow);
  returnLabel->setFont(app_kit::kitFont(13.5));
  returnLine->addWidget(returnLabel);
  returnLine->addStretch(1);
  pressReturn_ = new QCheckBox(returnRow);
  pressReturn_->setObjectName(QStringLiteral("snippet.pressReturn"));
  pressReturn_->setChecked(snippet_.pressReturn);
  connect(pressReturn_, &QCheckBox::toggled, this, [this](bool on) {
    snippet_.pressReturn = on;
    refresh();
  });
  returnLine->addWidget(pressReturn_);
  returnRow->setMinimumHeight(38);
  returnSection_->addRow(returnRow);
  returnFooter_ = footerLine(returnSection_);
  content()->addWidget(returnSection_);

  // Where it shows.
  where_ = new app_kit::FormSection(QStringLiteral("Where it shows"), this);
  auto* segments = new QWidget;
  auto* segmentLine = new QHBoxLayout(segments);
  segmentLine->setContentsMargins(0, 0, 0, 0);
  segmentLine->setSpacing(0);
  allHosts_ = new QPushButton(QStringLiteral("All Hosts"), segments);
  allHosts_->setObjectName(QStringLiteral("snippet.allHosts"));
  chosenHosts_ = new QPushButton(QStringLiteral("Chosen Hosts"), segments);
  chosenHosts_->setObjectName(QStringLiteral("snippet.chosenHosts"));
  auto* hostsGroup = new QButtonGroup(segments);
  for (QPushButton* segment : {allHosts_, chosenHosts_}) {
    app_kit::makeSegment(segment);
    hostsGroup->addButton(segment);
    segmentLine->addWidget(segment);
  }
  segmentLine->addStretch(1);
  (chosen_ ? chosenHosts_ : allHosts_)->setChecked(true);
  // clicked comes from a press, not from setChecked(), so refresh() can set both segments without
  // coming back into chooseHosts().
  connect(allHosts_, &QPushButton::clicked, this, [this] { chooseHosts(false); });
  connect(chosenHosts_, &QPushButton::clicked, this, [this] { chooseHosts(true); });
  where_->addRow(new app_kit::FormRow(QStringLiteral("Hosts"), segments));
  chips_ = new QWidget;
  chipFlow_ = new FlowLayout(6, chips_);
  chips_->setContentsMargins(0, 8, 0, 8);
  add_ = new AddButton(chips_);
  add_->setMenu(new QMenu(add_));
  chosenRow_ = new app_kit::FormRow(QStringLiteral("Chosen"), chips_);
  where_->addRow(chosenRow_);
  group_ = new QComboBox;
  group_->setObjectName(QStringLiteral("snippet.group"));
  group_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // activated reports only the user's own choice, so refilling the picker in refreshGroups() does
  // not count as one.
  connect(group_, &QComboBox::activated, this, [this](int index) { groupChosen(index); });
  where_->addRow(new app_kit::FormRow(QStringLiteral("Group"), group_));
  // refresh() finds this line by its object name, so the two strings must stay the same.
  footerLine(where_)->setObjectName(QStringLiteral("snippet.where"));
  content()->addWidget(where_);

  if (!isNew_) {
    auto* last = new app_kit::FormSection({}, this);
    auto* remove = new app_kit::FormDestructiveRow(QStringLiteral("Delete Snippet"), QStringLiteral("snippet.delete"));
    connect(remove, &QPushButton::clicked, this, [this] { askDelete(); });
    last->addRow(remove);
    content()->addWidget(last);
  }
  content()->addStretch(1);

  dialogSheet_ = new app_kit::DialogSheet(this, dialog_);
  // Checked again here, so a confirmation that arrives while the draft cannot be saved does
  // nothing.
  connect(this, &NVSheet::confirmed, this, [this] {
    if (canSave()) save();
  });
  connect(this, &NVSheet::cancelled, this, [this] { finish(); });

  auto again = [this] { refresh(); };
  // Host labels, the hosts on offer and the group names come from these models and may change
  // while the sheet is open. finish() drops the subscriptions.
  watches_.push_back(snippets_.subscribe(again));
  watches_.push_back(connect_.observe(connect::ConnectField::kBook).subscribe(again));
  watches_.push_back(connect_.observe(connect::ConnectField::kConfigHosts).subscribe(again));
  // The first fill, possible only now that every widget refresh() touches exists.
  refresh();
}

SnippetEditorSheet::~SnippetEditorSheet() = default;

bool SnippetEditorSheet::canSave() const { return connect::canSave(snippet_, chosen_); }

// Works on a copy. Under All Hosts the copy's host list is emptied, while the draft keeps it so
// that switching back to Chosen Hosts before saving brings the chips back. Only the name is
// trimmed; the text is stored as typed.
void SnippetEditorSheet::save() {
  snippets::Snippet stored = snippet_;
  if (!chosen_) stored.hosts.clear();
  stored.name = snippets::trimmedSpaces(stored.name);
  snippets_.put(std::move(stored));
  finish();
}

void SnippetEditorSheet::remove() {
  snippets_.remove(snippet_.id);
  finish();
}

// A name of nothing but spaces leaves the current group as it was. A new group lives only in the
// draft until the snippet is saved.
void SnippetEditorSheet::addGroup(const std::string& name) {
  const std::string group = snippets::trimmedSpaces(name);
  if (!group.empty()) snippet_.group = group;
  refresh();
}

// The flag is set before done_ runs, so a second call, even one made from inside done_, returns at
// once and the caller hears of the end only once. The subscriptions go first, so a later model
// change no longer refreshes a sheet that is closing.
void SnippetEditorSheet::finish() {
  if (finished_) return;
  finished_ = true;
  watches_.clear();
  if (done_) done_();
}

void SnippetEditorSheet::chooseHosts(bool chosen) {
  chosen_ = chosen;
  refresh();
}

void SnippetEditorSheet::groupChosen(int index) {
  const QVariant value = group_->itemData(index);
  // By now the picker itself has moved to "New Group…". Setting it back before asking means that a
  // cancelled dialog leaves the right group showing.
  if (value.toString() == QLatin1String(kNewGroup)) {
    refreshGroups();  // the picker keeps showing the current group
    askGroupName();
    return;
  }
  snippet_.group = value.toString().toStdString();
  refresh();
}

void SnippetEditorSheet::askDelete() {
  kit::DialogContent content(kit::DialogContent::Glyph{"!", kit::DialogContent::Tone::kError},
                             connect::deleteTitle(snippet_));
  // syncing may be unset, and calling an empty std::function throws, so it is tested before the
  // call.
  content.paragraphs = {connect_.syncing && connect_.syncing() ? "It is deleted on all your devices."
                                                               : "It is deleted on this device."};
  content.actions = {
      {"Cancel", kit::DialogContent::Action::Kind::kSecondary, [](const std::string&) {}},
      {"Delete Snippet", kit::DialogContent::Action::Kind::kDestructiveFill, [this](const std::string&) { remove(); }},
  };
  dialog_.set(std::move(content));
}

// Add receives the text typed in the dialog's field; addGroup() does the trimming and the check
// for a blank name.
void SnippetEditorSheet::askGroupName() {
  kit::DialogContent content(kit::DialogContent::Glyph{"+", kit::DialogContent::Tone::kTint}, "New Group");
  kit::DialogContent::Field field;
  field.label = "Name";
  content.field = std::move(field);
  content.actions = {
      {"Cancel", kit::DialogContent::Action::Kind::kSecondary, [](const std::string&) {}},
      {"Add", kit::DialogContent::Action::Kind::kPrimary, [this](const std::string& text) { addGroup(text); }},
  };
  dialog_.set(std::move(content));
}

// Derives what is shown from the draft and the models and changes neither, so it can be called
// after a change from either side, however often.
void SnippetEditorSheet::refresh() {
  setConfirmEnabled(canSave());
  returnFooter_->setText(snippet_.pressReturn ? QStringLiteral("Run sends the text and Return. Paste sends only the text.")
                                              : QStringLiteral("Run and Paste both send only the text."));
  allHosts_->setChecked(!chosen_);
  chosenHosts_->setChecked(chosen_);
  chosenRow_->setVisible(chosen_);
  findChild<QLabel*>(QStringLiteral("snippet.where"))->setText(q(connect::whereText(snippet_, chosen_, connect_)));
  refreshChips();
  refreshGroups();
}

// Rebuilds the row from nothing: the old chips go, add_ alone is kept and is put back after the
// new ones. takeAt() hands over the layout item, and deleting that item leaves its widget alive,
// so chips need their own deletion.
void SnippetEditorSheet::refreshChips() {
  while (chipFlow_->count() > 0) {
    QLayoutItem* item = chipFlow_->takeAt(0);
    if (QWidget* chip = item->widget(); chip != add_) {
      // The chip pressed is still in its own click: it leaves the sheet now
      // and goes once control is back in the event loop.
      chip->hide();
      chip->setParent(nullptr);
      chip->deleteLater();
    }
    delete item;
  }
  for (const SnippetHost& host : snippet_.hosts) {
    auto* chip = new HostChip(q(connect::hostLabel(host, connect_)), chips_);
    // The host is captured by value: the click erases it from the very list this loop reads, and a
    // reference into that list would not survive the change.
    connect(chip, &QPushButton::clicked, this, [this, host] {
      std::erase(snippet_.hosts, host);
      refresh();
    });
    chipFlow_->addWidget(chip);
  }
  chipFlow_->addWidget(add_);
  QMenu* menu = add_->menu();
  menu->clear();
  const auto offered = connect::candidates(snippet_, connect_);
  for (const auto& [host, title] : offered) {
    menu->addAction(app_kit::plainMenuText(q(title)), this, [this, host] {
      snippet_.hosts.push_back(host);
      refresh();
    });
  }
  // With every candidate already chosen the menu would open empty.
  add_->setEnabled(!offered.empty());
}

void SnippetEditorSheet::refreshGroups() {
  // Clearing and refilling moves the current index several times; with signals blocked, none of
  // these passing states is announced.
  const QSignalBlocker quiet(group_);
  group_->clear();
  group_->addItem(QStringLiteral("None"), QString());
  for (const std::string& name : connect::groupChoices(snippets_.book(), snippet_)) group_->addItem(q(name), q(name));
  group_->insertSeparator(group_->count());
  group_->addItem(QStringLiteral("New Group…"), QString::fromLatin1(kNewGroup));
  // findData() gives -1 for a group that is not listed, and max() turns that into 0, "None". With
  // two groups the indices are None 0, the groups 1 and 2, the separator 3 and "New Group…" 4, so
  // choices are told apart by their data, not by position.
  group_->setCurrentIndex(std::max(0, group_->findData(q(snippet_.group))));
}

}  // namespace norvo::app_snippets

#include "moc_snippet_editor_sheet.cpp"
