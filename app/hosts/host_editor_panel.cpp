#include "app/hosts/host_editor_panel.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "connect/destination_text.h"
#include "kit/palette.h"

namespace norvo::app_hosts {
namespace {

QLineEdit* field(const std::string& text, const QString& prompt, const QString& name, QWidget* parent) {
  auto* edit = new QLineEdit(QString::fromStdString(text), parent);
  edit->setPlaceholderText(prompt);
  edit->setObjectName(name);
  return edit;
}

}  // namespace

HostEditorPanel::HostEditorPanel(connect::ConnectModel& model, connect::HostEditorItem item, Hooks hooks,
                                 QWidget* parent)
    : QWidget(parent), model_(model), item_(std::move(item)), host_(item_.host), hooks_(std::move(hooks)) {
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 18);
  column->setSpacing(14);
  auto* heading = new QLabel(item_.isNew ? "New Host" : "Edit Host", this);
  heading->setFont(app_kit::kitFont(17, QFont::Bold));
  column->addWidget(heading);
  auto* form = new QFormLayout;
  label_ = field(host_.label, "Optional", "host.label", this);
  address_ = field(host_.address, "IP or host name", "host.address", this);
  user_ = field(host_.user, QString::fromStdString(connect::systemLoginUser()), "host.user", this);
  port_ = field(host_.port ? std::to_string(host_.port) : std::string(), "22", "host.port", this);
  form->addRow("Name", label_);
  form->addRow("Address", address_);
  form->addRow("User", user_);
  form->addRow("Port", port_);
  column->addLayout(form);
  column->addStretch(1);
  auto* buttons = new QHBoxLayout;
  cancel_ = new QPushButton("Cancel", this);
  save_ = new QPushButton("Save", this);
  app_kit::NVButtonStyle::apply(cancel_, app_kit::NVButtonStyle::Kind::kSecondary);
  app_kit::NVButtonStyle::apply(save_, app_kit::NVButtonStyle::Kind::kPrimary);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  column->addLayout(buttons);
  for (auto* edit : {label_, address_, user_, port_}) {
    connect(edit, &QLineEdit::textEdited, this, [this] { edited(); });
    connect(edit, &QLineEdit::returnPressed, this, [this] { saveAndClose(); });
  }
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (hooks_.done) hooks_.done();
  });
  connect(save_, &QPushButton::clicked, this, [this] { saveAndClose(); });
  save_->setEnabled(!connect::trimmed(host_.address).empty());
}

void HostEditorPanel::edited() {
  host_.label = label_->text().toStdString();
  host_.address = address_->text().toStdString();
  host_.user = user_->text().toStdString();
  const auto port = connect::readNumber(port_->text().toStdString());
  host_.port = port && *port <= 65535 ? *port : 0;
  save_->setEnabled(!connect::trimmed(host_.address).empty());
  if (hooks_.onDraft) hooks_.onDraft(host_);
}

void HostEditorPanel::saveAndClose() {
  if (!save_->isEnabled()) return;
  host_.modified = hosts::Date::now();
  model_.saveHost(host_);
  if (hooks_.done) hooks_.done();
}

void HostEditorPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (hooks_.done) hooks_.done();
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
