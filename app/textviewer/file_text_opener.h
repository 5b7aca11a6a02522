// Opening a host's file in the text viewer: the one way every opener (a
// terminal pane's host files, a files pane's items) shows a file as text.
// The viewer reads the file through the core; a file the core finds is not
// text closes the viewer and goes to the opener's preview instead.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "app/textviewer/file_text_view.h"
#include "session/terminal_session.h"

namespace norvo::app_textviewer {

struct FileTextOpening {
  std::string path;  // on the host
  ::norvo::core::v1::Destination destination;
  std::shared_ptr<session::TerminalSession> session;
  std::string location;            // the file's folder as the opener shows it
  std::function<void()> preview;   // the in-app preview, for a file that is not text and for Quick Look
  std::function<void()> share;     // "Download to Downloads" when set
  terminalkit::TerminalThemePair themes = terminalkit::TerminalThemePair::basic();
  terminalkit::TerminalFontChoice font;
};

// Shows the viewer as a sheet of `window`; it deletes itself when closed.
FileTextView* openFileText(FileTextOpening opening, QWidget* window);
// Reads the file first and shows the viewer only when the read found text
// or failed (the viewer then says why); a file the host finds is not text
// goes to `notText` and nothing is shown. `shown` learns the viewer.
void openFileTextWhenRead(FileTextOpening opening, QWidget* window, std::function<void()> notText,
                          std::function<void(FileTextView*)> shown);

}  // namespace norvo::app_textviewer
