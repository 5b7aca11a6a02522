/*
 * A press asks the callback for the text, puts it on the clipboard and switches the button to its
 * copied look. Label, icon and accessible description change together in setCopied, which follows
 * copied_. A press count decides which delayed task may bring the title back.
 */
#include "app/kit/copy_button.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

#include "app/kit/artwork.h"

namespace norvo::app_kit {
namespace {

const QString kCopied = "Copied";

}  // namespace

CopyButton::CopyButton(QString title, std::optional<std::string> systemImage, std::function<QString()> text,
                       QWidget* parent)
    : QPushButton(parent), title_(std::move(title)), systemImage_(std::move(systemImage)), text_(std::move(text)) {
  schedule_ = [this](std::chrono::milliseconds delay, std::function<void()> task) {
    // With the button as context, Qt drops the task if the button is destroyed first.
    QTimer::singleShot(delay, this, std::move(task));
  };
  setAutoDefault(false);
  setCopied(false);
  connect(this, &QPushButton::clicked, this, &CopyButton::press);
}

QString CopyButton::accessibleValue() const { return copied_ ? kCopied : QString(); }

std::optional<std::string> CopyButton::shownSymbol() const {
  if (!systemImage_) return std::nullopt;
  return copied_ ? std::string("checkmark") : *systemImage_;
}

void CopyButton::press() {
  const QString text = text_ ? text_() : QString();
  // Only plain text: a fresh holder replaces whatever types the clipboard had.
  auto* data = new QMimeData();
  data->setData("text/plain", text.toUtf8());
  QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);

  const int token = ++presses_;
  setCopied(true);
  // Qt 6.4 has no spoken announcement; a value change is what screen readers hear.
  QAccessibleValueChangeEvent event(this, kCopied);
  QAccessible::updateAccessibility(&event);

  QPointer<CopyButton> self(this);
  schedule_(kCopiedFor, [self, token] {
    // Presses at 0 and 1000 ms queue tasks for 1500 and 2500 ms. The first holds token 1 while
    // presses_ is 2, so it does nothing and the second restores the title.
    if (self && self->presses_ == token) self->setCopied(false);
  });
}

void CopyButton::setCopied(bool on) {
  copied_ = on;
  setText(on ? kCopied : title_);
  if (const auto symbol = shownSymbol()) {
    setIcon(symbolIcon(*symbol));
  } else {
    setIcon(QIcon());
  }
  // Must follow the change of copied_, which accessibleValue reads.
  setAccessibleDescription(accessibleValue());
}

}  // namespace norvo::app_kit

#include "moc_copy_button.cpp"
