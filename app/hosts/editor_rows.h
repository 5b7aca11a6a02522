// The host editor's building blocks: a titled card, a text field led by an
// icon, and a labelled row led by an icon with its control at the end.
#pragma once

#include <QFrame>
#include <QLineEdit>
#include <QVBoxLayout>
#include <string_view>

class QLabel;

namespace norvo::app_hosts {

class EditorCard : public QFrame {
  Q_OBJECT

 public:
  explicit EditorCard(const QString& title, QWidget* parent = nullptr);
  QVBoxLayout* content() const { return content_; }
  void add(QWidget* widget) { content_->addWidget(widget); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* content_;
};

// A field 34 high on the field fill; no icon starts the text at the inset.
class EditorField : public QFrame {
  Q_OBJECT

 public:
  EditorField(std::string_view icon, const QString& prompt, bool mono, QWidget* parent = nullptr);
  QLineEdit* edit() const { return edit_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLineEdit* edit_;
};

// A row 34 high: icon, label, at least 8 of space, then the control.
class EditorRow : public QFrame {
  Q_OBJECT

 public:
  EditorRow(std::string_view icon, const QString& label, QWidget* control, QWidget* parent = nullptr);
  QLabel* label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* label_;
};

// A footnote (12, tertiary) or a warning (12, amber), wrapped.
QLabel* footnote(const QString& text);
QLabel* warning(const QString& text);

}  // namespace norvo::app_hosts
