// NVDialog draws one DialogContent as a card 470 points wide and turns the
// user's clicks and keys into exactly one answer: one action's `run` (after
// `dismiss`, so a `run` may hand over a follow-up dialog) or the content's
// `cancel` (Escape, or the card going away unanswered).
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <vector>

#include "kit/dialog.h"

namespace norvo::app_kit {

class NVDialog : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 470;

  NVDialog(kit::DialogContent content, std::function<void()> dismiss, QWidget* parent = nullptr);
  ~NVDialog() override;

  const kit::DialogContent& content() const { return content_; }
  bool answered() const { return answered_; }
  QString text() const { return entry_ != nullptr ? entry_->text() : QString(); }
  QLineEdit* entry() const { return entry_; }
  QCheckBox* checkBox() const { return check_; }
  const std::vector<QPushButton*>& buttons() const { return buttons_; }

  // The user's answers.
  void choose(std::size_t action);
  void escape();
  // The card has gone off screen; an unanswered dialog is cancelled.
  void goneOffScreen();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void build();

  kit::DialogContent content_;
  std::function<void()> dismiss_;
  QLineEdit* entry_ = nullptr;
  QCheckBox* check_ = nullptr;
  std::vector<QPushButton*> buttons_;
  bool answered_ = false;
  bool ended_ = false;  // run or cancel has been called
};

}  // namespace norvo::app_kit
