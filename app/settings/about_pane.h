// The About pane: the app's mark beside the version line, then the licences
// of what ships with the app; the same licences list is the licences page.
#pragma once

#include <QPainterPath>
#include <QWidget>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/form_kit.h"
#include "base/error.h"
#include "terminalkit/licences.h"

class QVBoxLayout;

namespace norvo::app_settings {

// One open-source library the app contains.
struct AppLibrary {
  std::string name;
  std::string version;
  std::string licence;
  std::string url;
  std::string text;
  std::string notice;  // empty when there is none

  // The libraries of "Libraries.json", made when the app was built, in its
  // order; empty when it cannot be read.
  static const std::vector<AppLibrary>& all();
  // A list of library objects; any entry lacking a required key or holding
  // one of the wrong type fails the whole list.
  static base::Result<std::vector<AppLibrary>> decode(std::string_view json);
};

// "Norvo 0.1.0 (7)": the display name, the version, and the build in
// parentheses when there is one.
std::string appVersionText(std::string_view name, std::string_view version, std::string_view build);
// The version line of this build.
const std::string& appVersionText();

// The app's mark, drawn in a square of `size` points.
class AppMark : public QWidget {
 public:
  explicit AppMark(double size, QWidget* parent = nullptr);
  // The chevron's stroke at this size.
  static QPainterPath chevron(double size);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double size_;
};

// The five sections: fonts, symbols, themes, libraries (only when there are
// any) and the closing note, each row a disclosure of its licence text.
void addLicences(QVBoxLayout* layout, const std::vector<terminalkit::TerminalLicences::Notice>& notices,
                 const std::vector<AppLibrary>& libraries, std::string_view appName);
QWidget* makeLicencesList(const std::vector<terminalkit::TerminalLicences::Notice>& notices,
                          const std::vector<AppLibrary>& libraries, std::string_view appName);
// The closing note, one sentence.
QString licencesClosingNote(std::string_view appName);

QWidget* makeAboutPane();

// The licences page in a sheet over the settings window, with "Done".
class LicencesSheet : public app_kit::NVSheet {
  Q_OBJECT

 public:
  explicit LicencesSheet(QWidget* parent);
};

}  // namespace norvo::app_settings
