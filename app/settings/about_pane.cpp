/*
 * Builds the About pane and the licences sheet, which both show the same list of licences. The
 * list is made by addLicences() from two sources: the terminal kit's notices, sorted into sections
 * by kind, and the libraries decoded from JSON compiled into the program. Each entry becomes a row
 * whose licence text opens and closes by a toggle of its own. The app's mark and the version line
 * are made here too, and object names are set on the parts that have to be found again by name.
 */
#include "app/settings/about_pane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/kit/colours.h"
#include "app/settings/form.h"
#include "app/settings/settings_text.h"
#include "base/json.h"
#include "desks/shell_facts.h"
#include "kit/palette.h"

namespace norvo::app_settings {
namespace {

// "Libraries.json" as the build wrote it.
constexpr char kLibrariesJson[] = {
#include "libraries_json.inc"
    , 0};

// A row that opens to show its licence text.
QWidget* disclosureRow(const QString& title, const QString& value, const QString& text) {
  // Made without a parent: the caller takes it over by adding it to a section. The inner widgets
  // get their parents from the layouts.
  auto* row = new QWidget;
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* head = new QWidget;
  auto* headLayout = new QHBoxLayout(head);
  headLayout->setContentsMargins(0, 0, 0, 0);
  auto* toggle = new QToolButton;
  // The names are built from the title, so two rows with the same title in one list cannot be told
  // apart by name.
  toggle->setObjectName("licence." + title);
  toggle->setText(title);
  toggle->setCheckable(true);
  toggle->setAutoRaise(true);
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setArrowType(Qt::RightArrow);
  // Long titles give way to the row's width rather than widen the pane.
  toggle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  headLayout->addWidget(toggle, 1);
  auto* valueLabel = colouredLine(value, kit::palette().secondaryText, 12);
  valueLabel->setWordWrap(false);
  headLayout->addWidget(valueLabel);
  layout->addWidget(head);
  auto* body = new QLabel(text);
  body->setObjectName("licenceText." + title);
  body->setFont(app_kit::kitFont(11, QFont::Normal, true));
  body->setWordWrap(true);
  body->setTextInteractionFlags(Qt::TextSelectableByMouse);
  body->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  // Rows start closed, in line with the unchecked toggle and its right arrow; toggled fires only
  // on a change, so the first state has to be set by hand.
  body->hide();
  layout->addWidget(body);
  // With body as the context object the connection ends when the label is destroyed.
  QObject::connect(toggle, &QToolButton::toggled, body, [toggle, body](bool open) {
    body->setVisible(open);
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  });
  return row;
}

// Gives one title for a notice that covers several names: "A Mono" and "A Mono Bold" become "A
// Mono, A Mono Bold".
QString joined(const std::vector<std::string>& names) {
  QStringList list;
  for (const auto& n : names) list << fromStd(n);
  return list.join(", ");
}

}  // namespace

// Returns the whole list or an error, never part of a list. Keys it does not know are ignored, and
// an empty array is a valid, empty list.
base::Result<std::vector<AppLibrary>> AppLibrary::decode(std::string_view json) {
  NORVO_ASSIGN_OR_RETURN(const base::Json j, base::parseJson(json));
  if (!j.is_array()) return base::fail("the libraries are not a list");
  std::vector<AppLibrary> out;
  for (const auto& entry : j) {
    if (!entry.is_object()) return base::fail("a library is not an object");
    AppLibrary library;
    // Pairs each required key with the field it fills. The pointers lead into the local library,
    // so the table is made anew for each entry and is done with before the move below.
    const std::pair<const char*, std::string*> required[] = {{"name", &library.name},       {"version", &library.version},
                                                             {"licence", &library.licence}, {"url", &library.url},
                                                             {"text", &library.text}};
    for (const auto& [key, field] : required) {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_string()) return base::fail(std::string("a library without a text \"") + key + "\"");
      *field = it->get<std::string>();
    }
    // The notice is optional: a missing key or null leaves it empty, but a value of another type
    // fails the list like any other wrong type.
    if (auto it = entry.find("notice"); it != entry.end() && !it->is_null()) {
      if (!it->is_string()) return base::fail("a library's notice is not a text");
      library.notice = it->get<std::string>();
    }
    out.push_back(std::move(library));
  }
  return out;
}

const std::vector<AppLibrary>& AppLibrary::all() {
  // Decoded at the first call and kept for the life of the program. The JSON is passed as a C
  // string whose length is found from the 0 closing the array. A failed decode gives an empty
  // list, for which addLicences() leaves out the Libraries section.
  static const std::vector<AppLibrary> list = decode(kLibrariesJson).value_or(std::vector<AppLibrary>{});
  return list;
}

std::string appVersionText(std::string_view name, std::string_view version, std::string_view build) {
  std::string text = std::string(name) + " " + std::string(version);
  // An empty build drops the parentheses and the space before them.
  if (!build.empty()) text += " (" + std::string(build) + ")";
  return text;
}

const std::string& appVersionText() {
  static const std::string text = appVersionText(desks::kAppDisplayName, NORVO_VERSION, NORVO_BUILD_NUMBER);
  return text;
}

AppMark::AppMark(double size, QWidget* parent) : QWidget(parent), size_(size) {
  const int side = static_cast<int>(std::ceil(size));
  setFixedSize(side, side);
  // The rounded square leaves the corners unpainted, so what lies behind the widget has to show
  // there.
  setAttribute(Qt::WA_TranslucentBackground);
}

QPainterPath AppMark::chevron(double size) {
  // The mark is laid out on a grid of 100 by 100 and s is one unit of it. At size 44, s is 0.44
  // and the path runs from (9.68, 16.72) to the tip at (15.84, 22) and back to (9.68, 27.28).
  const double s = size / 100;
  QPainterPath path(QPointF(22 * s, 38 * s));
  path.lineTo(36 * s, 50 * s);
  path.lineTo(22 * s, 62 * s);
  return path;
}

void AppMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Uses the same grid as chevron(), so the parts stay aligned at any size. Painting goes from
  // back to front: the square, the two ovals, then the chevron in the left oval and the bar in the
  // right one.
  const double s = size_ / 100;
  const QColor ink(26, 20, 16);
  QLinearGradient fill(0, 0, 0, size_);
  fill.setColorAt(0, QColor(255, 184, 77));
  fill.setColorAt(1, QColor(240, 138, 28));
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(0, 0, size_, size_), 22.5 * s, 22.5 * s);
  p.setBrush(QColor(255, 250, 240));
  p.setPen(QPen(ink, 5.5 * s));
  p.drawEllipse(QRectF(11.5 * s, 20 * s, 36 * s, 60 * s));
  p.drawEllipse(QRectF(52.5 * s, 20 * s, 36 * s, 60 * s));
  QPen stroke(ink, 6 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  stroke.setMiterLimit(10);
  p.setPen(stroke);
  // The chevron is an open path; with the brush of the ovals still set, Qt would fill the area
  // between its ends.
  p.setBrush(Qt::NoBrush);
  p.drawPath(chevron(size_));
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  p.drawRoundedRect(QRectF(62 * s, 38 * s, 10 * s, 18 * s), 1.4 * s, 1.4 * s);
}

QString licencesClosingNote(std::string_view appName) {
  // The App Store clause of the original has no place on this platform.
  return "These are licensed by their authors under the licences shown, and " + fromStd(appName) +
         "'s terms do not restrict them. Theme and font names are their owners'; " + fromStd(appName) +
         " is not affiliated with them.";
}

void addLicences(QVBoxLayout* layout, const std::vector<terminalkit::TerminalLicences::Notice>& notices,
                 const std::vector<AppLibrary>& libraries, std::string_view appName) {
  using Kind = terminalkit::TerminalLicences::Notice::Kind;
  // This table sets the order of the sections, whatever the order of the notices. A new kind needs
  // a line here, or its notices are passed over without a sign.
  const struct {
    Kind kind;
    const char* heading;
    const char* footer;
  } kinds[] = {{Kind::font, "Fonts", nullptr},
               {Kind::glyphs, "Tovrel Symbols", "The brand icons are trademarks of their owners, drawn to name them."},
               {Kind::theme, "Themes", nullptr}};
  // A section is added for each kind even when no notice matches, so these three headings are
  // always there. Within a section the notices keep the order they came in.
  for (const auto& k : kinds) {
    auto* section = new FormSection(k.heading);
    section->setObjectName(QString("licences.") + k.heading);
    for (const auto& notice : notices)
      if (notice.kind == k.kind) section->addRow(disclosureRow(joined(notice.names), fromStd(notice.licence), fromStd(notice.text)));
    if (k.footer != nullptr) section->footer()->addWidget(colouredLine(k.footer, kit::palette().secondaryText, 11));
    layout->addWidget(section);
  }
  // Unlike the sections above, this one is left out when it would be empty.
  if (!libraries.empty()) {
    auto* section = new FormSection("Libraries");
    section->setObjectName("licences.Libraries");
    for (const auto& library : libraries) {
      QString text = fromStd(library.text);
      // The notice goes below the licence after one empty line; without a notice nothing is added,
      // so the text has no trailing lines.
      if (!library.notice.empty()) text += "\n\n" + fromStd(library.notice);
      section->addRow(disclosureRow(fromStd(library.name),
                                    fromStd(library.version) + QString::fromUtf8(" · ") + fromStd(library.licence), text));
    }
    layout->addWidget(section);
  }
  auto* note = colouredLine(licencesClosingNote(appName), kit::palette().secondaryText, 11);
  note->setObjectName("licences.note");
  layout->addWidget(note);
}

QWidget* makeLicencesList(const std::vector<terminalkit::TerminalLicences::Notice>& notices,
                          const std::vector<AppLibrary>& libraries, std::string_view appName) {
  // Returned without a parent, so the caller has to own it or put it in a layout.
  auto* list = new QWidget;
  auto* layout = new QVBoxLayout(list);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(18);
  addLicences(layout, notices, libraries, appName);
  return list;
}

QWidget* makeAboutPane() {
  auto* pane = new QWidget;
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(18);
  auto* about = new FormSection("About");
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(14);
  line->addWidget(new AppMark(44), 0, Qt::AlignVCenter);
  auto* version = new QLabel(fromStd(appVersionText()));
  version->setObjectName("about.version");
  line->addWidget(version, 0, Qt::AlignVCenter);
  line->addStretch(1);
  about->addRow(row);
  layout->addWidget(about);
  // Adds the sections to the pane's own layout rather than as a nested list, so they get the same
  // spacing of 18 as the About section.
  addLicences(layout, terminalkit::TerminalLicences::notices(), AppLibrary::all(), desks::kAppDisplayName);
  return pane;
}

LicencesSheet::LicencesSheet(QWidget* parent) : app_kit::NVSheet("Licences", "Done", parent) {
  setObjectName("licences.sheet");
  // The sheet only shows text, so there is nothing to cancel and "Done" is the one button left.
  cancelButton()->hide();
  setMinimumSize(560, 520);
  auto* scroll = new QScrollArea;
  // Lets the holder take the width of the view, so long licence texts wrap instead of running off
  // sideways.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* holder = new QWidget;
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 8, 0);
  layout->addWidget(makeLicencesList(terminalkit::TerminalLicences::notices(), AppLibrary::all(), desks::kAppDisplayName));
  // Takes up spare height, so that a short list stays at the top.
  layout->addStretch(1);
  scroll->setWidget(holder);
  content()->addWidget(scroll, 1);
  // The confirm signal is joined to accept() here, which closes the dialog.
  connect(this, &NVSheet::confirmed, this, &QDialog::accept);
}

}  // namespace norvo::app_settings

#include "moc_about_pane.cpp"
