// A button that puts a text on the clipboard and says "Copied" until 1.5
// seconds after the last press. The text is asked for at the press, so it is
// whatever it is then. The caller gives it a style.
#pragma once

#include <QPushButton>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace norvo::app_kit {

class CopyButton : public QPushButton {
  Q_OBJECT

 public:
  // Runs `task` once after `delay` on the main thread; tests give their own clock.
  using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

  static constexpr std::chrono::milliseconds kCopiedFor{1500};

  CopyButton(QString title, std::optional<std::string> systemImage, std::function<QString()> text,
             QWidget* parent = nullptr);

  void setScheduler(Scheduler scheduler) { schedule_ = std::move(scheduler); }

  bool copied() const { return copied_; }
  // "Copied" while the feedback shows, else empty.
  QString accessibleValue() const;
  // The symbol shown before the title, if any: "checkmark" while copied.
  std::optional<std::string> shownSymbol() const;

 private:
  void press();
  void setCopied(bool on);

  QString title_;
  std::optional<std::string> systemImage_;
  std::function<QString()> text_;
  Scheduler schedule_;
  bool copied_ = false;
  int presses_ = 0;
};

}  // namespace norvo::app_kit
