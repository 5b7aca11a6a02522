// Tests only: where to click on a help text to reach a word or a link.
#pragma once

#include <QPoint>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>
#include <utility>

#include "app/help/help_text.h"

namespace norvo::app_help::testing {

// The middle of `piece`'s first occurrence, in the text.
inline QPoint pointOf(const HelpText& text, const QString& piece) {
  const int at = static_cast<int>(text.toPlainText().indexOf(piece));
  QTextCursor cursor(text.document());
  cursor.setPosition(at + static_cast<int>(piece.size()) / 2);
  return text.cursorRect(cursor).center() + QPoint(1, 0);
}

// The text under `root` holding a link to `href`, and the middle of that
// link; a null text when none does.
inline std::pair<HelpText*, QPoint> linkTo(QWidget& root, const QString& href) {
  for (HelpText* text : root.findChildren<HelpText*>()) {
    for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.charFormat().isAnchor() || fragment.charFormat().anchorHref() != href) continue;
        QTextCursor cursor(text->document());
        cursor.setPosition(fragment.position() + fragment.length() / 2);
        return {text, text->cursorRect(cursor).center() + QPoint(1, 0)};
      }
    }
  }
  return {nullptr, {}};
}

}  // namespace norvo::app_help::testing
