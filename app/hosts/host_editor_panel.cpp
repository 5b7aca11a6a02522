/*
 * Frames the form with a header, a scrolling body, a refusal line and the Save and Connect
 * buttons, and owns the draft that the form edits. Each edited signal from the form resets the
 * buttons and passes the draft's host to the onDraft hook. Closing, saving, connecting and
 * removing all end in finish(), which calls the done hook at most once. The panel does not hide or
 * delete itself; that is left to the hook's owner.
 */
#include "app/hosts/host_editor_panel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/hosts/plain_label.h"
#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/form_kit.h"
#include "kit/palette.h"

namespace norvo::app_hosts {
namespace {

}  // namespace

HostEditorPanel::HostEditorPanel(connect::ConnectModel& model, connect::HostEditorItem item, Hooks hooks,
                                 QWidget* parent)
    : QWidget(parent), model_(model), draft_(model, std::move(item.host), item.isNew), hooks_(std::move(hooks)) {
  setObjectName("hostEditor");
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  // The one pixel on the left keeps the children off the separator that paintEvent() draws there.
  column->setContentsMargins(1, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  header->setFixedHeight(52);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 0, 16, 0);
  auto* title = new QLabel(draft_.isNew() ? "New Host" : "Edit Host", header);
  title->setFont(app_kit::kitFont(15, QFont::Bold));
  headerRow->addWidget(title);
  headerRow->addStretch(1);
  close_ = new QToolButton(header);
  close_->setAutoRaise(true);
  close_->setFixedSize(28, 28);
  close_->setIcon(app_kit::symbolIcon("xmark"));
  close_->setAccessibleName("Close");
  close_->setToolTip("Close");
  headerRow->addWidget(close_);
  column->addWidget(header);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget;
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(14, 0, 14, 14);
  fields_ = new HostEditorFields(draft_, hooks_.serialFolders, body);
  bodyLayout->addWidget(fields_);
  scroll->setWidget(body);
  // QScrollArea::setWidget turns the body's background filling on, so both calls must follow it
  // for the panel's own background to show through.
  scroll->viewport()->setAutoFillBackground(false);
  body->setAutoFillBackground(false);
  column->addWidget(scroll, 1);

  refusal_ = app_kit::colouredLine({}, kit::palette().danger, 12);
  refusal_->setObjectName("hostEditor.refusal");
  refusal_->setContentsMargins(14, 8, 14, 0);
  column->addWidget(refusal_);
  auto* bar = new QWidget(this);
  auto* buttons = new QHBoxLayout(bar);
  buttons->setContentsMargins(14, 14, 14, 14);
  buttons->setSpacing(10);
  save_ = new QPushButton("Save", bar);
  connect_ = new QPushButton("Connect", bar);
  app_kit::NVButtonStyle::apply(save_, app_kit::NVButtonStyle::Kind::kSecondary);
  app_kit::NVButtonStyle::apply(connect_, app_kit::NVButtonStyle::Kind::kPrimary);
  save_->setFixedHeight(32);
  connect_->setFixedHeight(32);
  buttons->addWidget(save_);
  buttons->addWidget(connect_, 1);
  column->addWidget(bar);

  connect(close_, &QToolButton::clicked, this, [this] { finish(); });
  connect(save_, &QPushButton::clicked, this, [this] { saveAndClose(); });
  connect(connect_, &QPushButton::clicked, this, [this] { saveAndConnect(); });
  connect(fields_, &HostEditorFields::edited, this, [this] { edited(); });
  connect(fields_, &HostEditorFields::removeAsked, this, [this] { askToRemove(); });
  // The form's first refresh() emits nothing, so the buttons get their first state here.
  updateButtons();
}

void HostEditorPanel::edited() {
  updateButtons();
  if (hooks_.onDraft) hooks_.onDraft(draft_.host());
}

void HostEditorPanel::updateButtons() {
  // An incomplete host shows no refusal text, so a form just begun does not open with an error.
  // The buttons follow canSave() alone.
  const auto refusal = draft_.host().isComplete() ? draft_.saveRefusal() : std::nullopt;
  refusal_->setText(q(refusal.value_or("")));
  refusal_->setVisible(refusal.has_value());
  save_->setEnabled(draft_.canSave());
  connect_->setEnabled(draft_.canSave());
}

void HostEditorPanel::finish() {
  if (finished_) return;
  // Set before the hook runs, so a call that comes back in from the hook returns at once.
  finished_ = true;
  if (hooks_.done) hooks_.done();
}

void HostEditorPanel::saveAndClose() {
  if (finished_ || !draft_.canSave()) return;
  // When saving gives nothing back, the panel stays open with the draft as it is.
  if (!draft_.save()) return;
  finish();
}

// Saved, closed, then connected, in this order: the page's panel is gone
// before the shell is asked for.
void HostEditorPanel::saveAndConnect() {
  // Checked here as well as on the button, because Return calls this whatever state the button is
  // in.
  if (finished_ || !draft_.canSave()) return;
  const auto destination = draft_.save();
  if (!destination) return;
  // The host, the hook and the destination are held in locals because the done hook may destroy
  // the panel. After finish() no member may be touched.
  const hosts::SavedHost saved = draft_.host();
  auto connectTo = hooks_.connect;
  finish();
  if (connectTo) connectTo(saved, *destination);
}

void HostEditorPanel::askToRemove() {
  // The question names the host as it was opened, so an unsaved change of label does not alter
  // what is asked about or removed.
  const auto& original = draft_.original();
  question_ = new QMessageBox(QMessageBox::NoIcon, q("Remove " + original.title() + "?"),
                              q("Remove " + original.title() + "?"), QMessageBox::NoButton, this);
  question_->setObjectName("hostEditor.removeQuestion");
  question_->setInformativeText(q(model_.removalNote(original)));
  auto* remove = question_->addButton("Remove Host", QMessageBox::DestructiveRole);
  question_->addButton(QMessageBox::Cancel);
  question_->setAttribute(Qt::WA_DeleteOnClose);
  // Only this button removes the host and closes the panel; Cancel just closes the question.
  connect(remove, &QPushButton::clicked, this, [this] {
    model_.removeHost(draft_.original());
    finish();
  });
  // open() returns at once, so the answer arrives through the handler above and not as a result
  // here.
  question_->open();
}

void HostEditorPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    finish();
    return;
  }
  // A text field leaves Return to the panel, whose main action is Connect.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    saveAndConnect();
    return;
  }
  // Ctrl+S saves, as in any Linux program's form.
  if (event->matches(QKeySequence::Save)) {
    if (save_->isEnabled()) saveAndClose();
    // The shortcut is used up even when Save is disabled, so it does not travel on to a parent
    // widget.
    return;
  }
  QWidget::keyPressEvent(event);
}

void HostEditorPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), app_kit::resolved(kit::palette().panelBackground));
  painter.fillRect(QRect(0, 0, 1, height()), app_kit::resolved(kit::palette().separator));
}

}  // namespace norvo::app_hosts

#include "moc_host_editor_panel.cpp"
