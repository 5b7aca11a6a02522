/*
 * Shows the themes for one slot of the looks and writes a pick to the store at once. Control runs
 * in a circle: the list is built from the store, a click writes to the store, and the store's
 * change notice builds the list again, so the marks show what is stored. A pick may then open one
 * question about a font or a matching theme, whose answer may write once more. The chosen() signal
 * comes last, and the sheet closes on it. Since any write may replace the rows, row pointers must
 * not be kept across one.
 */
#include "app/settings/theme_list.h"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <array>
#include <map>
#include <set>

#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/settings/settings_text.h"
#include "kit/palette.h"
#include "terminalkit/shipped_themes.h"

namespace norvo::app_settings {
namespace {

using terminalkit::TerminalFontChoice;
using terminalkit::TerminalTheme;
using terminalkit::TerminalThemes;

// Indexed by the ThemeSide value in both directions, so the order must match the enumerators:
// theme 0, light 1, dark 2.
constexpr std::array<std::string_view, 3> kSideRaw{"theme", "light", "dark"};

constexpr double kPreviewWidth = 96;
constexpr double kPreviewHeight = 30;
constexpr double kRowPadding = 8;
constexpr double kRowSpacing = 10;
constexpr double kMarkSize = 14;

// This QColor constructor ignores the alpha bits of a QRgb, so the colour is opaque whatever the
// top byte holds.
QColor colour(terminalkit::Rgb rgb) { return QColor(static_cast<QRgb>(rgb)); }

// A mode that was never set counts as automatic, just like the stored word itself.
bool isAutomatic(const std::optional<settings::Looks::Field<std::string>>& mode) {
  return !mode || mode->value == kAutomatic;
}

// The identifier marked for a side: the theme mode ("automatic" marking the
// Automatic row), or the slot's theme with the basic one standing in.
std::string markedId(const settings::Looks& looks, ThemeSide side) {
  // A stored id is returned even when no theme carries it any more. The list then marks no theme
  // row, while themeName falls back to a name it can show.
  switch (side) {
    case ThemeSide::theme:
      return isAutomatic(looks.themeMode) ? std::string(kAutomatic) : looks.themeMode->value;
    case ThemeSide::light:
      return looks.lightTheme ? looks.lightTheme->value : TerminalThemes::basicLight().id();
    case ThemeSide::dark:
      return looks.darkTheme ? looks.darkTheme->value : TerminalThemes::basicDark().id();
  }
  return {};
}

// The theme's background with "A" in its foreground and palette colours 1
// to 6 as dots, clipped to `area`.
void drawPanel(QPainter& painter, const QRectF& area, const TerminalTheme& theme) {
  // Entry 0 is the background, 1 the letter, and 2 to 7 the six dots.
  const std::array<terminalkit::Rgb, 8> swatch = theme.swatch();
  painter.save();
  // Intersecting keeps the rounded outline that ThemeRow::paintEvent has already set as clip;
  // replacing it would let the background fill the preview's round corners.
  painter.setClipRect(area, Qt::IntersectClip);
  painter.fillRect(area, colour(swatch[0]));
  const QFont letterFont = app_kit::kitFont(11, QFont::DemiBold, true);
  painter.setFont(letterFont);
  painter.setPen(colour(swatch[1]));
  const double letterWidth = QFontMetricsF(letterFont).horizontalAdvance('A');
  double x = area.left() + 6;
  painter.drawText(QRectF(x, area.top(), letterWidth, area.height()), Qt::AlignVCenter | Qt::AlignLeft, "A");
  x += letterWidth + 3;
  painter.setPen(Qt::NoPen);
  painter.setRenderHint(QPainter::Antialiasing);
  // With a letter 8 wide, the dots start at 6 + 8 + 3 = 17 from the left and follow every 9
  // pixels, ending at 68. They fit a panel of 96; in a half of 48 the clip cuts the fourth and
  // hides the last two.
  for (std::size_t i = 2; i < swatch.size(); ++i) {
    painter.setBrush(colour(swatch[i]));
    painter.drawEllipse(QRectF(x, area.center().y() - 3, 6, 6));
    x += 6 + 3;
  }
  // Also drops the narrowed clip, without which the next panel's area would be cut away
  // completely.
  painter.restore();
}

}  // namespace

std::string_view rawValue(ThemeSide side) { return kSideRaw[static_cast<std::size_t>(side)]; }

// The match is exact, letter case included: "light" gives a side, "Light" gives nullopt.
std::optional<ThemeSide> themeSideFromRawValue(std::string_view raw) {
  for (std::size_t i = 0; i < kSideRaw.size(); ++i) {
    if (raw == kSideRaw[i]) return static_cast<ThemeSide>(i);
  }
  return std::nullopt;
}

QString themeListTitle(ThemeSide side) {
  switch (side) {
    case ThemeSide::theme:
      return "Theme";
    case ThemeSide::light:
      return "When Light";
    case ThemeSide::dark:
      return "When Dark";
  }
  return {};
}

std::string themeName(const settings::TerminalSettingsStore& store, ThemeSide side) {
  const settings::Looks& looks = store.looks();
  if (side == ThemeSide::theme) {
    if (isAutomatic(looks.themeMode)) return "Automatic";
    // Null when the library holds no theme of the stored id. The name shown is then "Automatic",
    // though the store keeps the id.
    const TerminalTheme* theme = store.themes().theme(looks.themeMode->value);
    return theme ? theme->name() : "Automatic";
  }
  // markedId already stands in for an unset slot; this fallback serves a slot that is set to an id
  // no theme has.
  const TerminalTheme& basic = side == ThemeSide::light ? TerminalThemes::basicLight() : TerminalThemes::basicDark();
  const TerminalTheme* theme = store.themes().theme(markedId(looks, side));
  return theme ? theme->name() : basic.name();
}

std::optional<TerminalFontChoice> familyFont(std::string_view family) {
  // Built once, on the first call. std::less<> allows the lookup by string_view without making a
  // std::string.
  static const std::map<std::string, TerminalFontChoice, std::less<>> fonts{
      {"Phosphor", TerminalFontChoice(TerminalFontChoice::Kind::vt323)}};
  const auto found = fonts.find(family);
  if (found == fonts.end()) return std::nullopt;
  return found->second;
}

// The groups hold pointers into both vectors, so these must outlive the result and stay unchanged
// while it is in use.
std::vector<ThemeGroup> themeGroups(const std::vector<TerminalTheme>& builtIns, const std::vector<TerminalTheme>& imported,
                                    ThemeSide side, const QString& search) {
  std::set<std::string, std::less<>> importedIds;
  for (const TerminalTheme& theme : imported) importedIds.insert(theme.id());
  std::vector<ThemeGroup> groups;
  auto keep = [&](const TerminalTheme& theme) {
    // For ThemeSide::theme neither test applies, so light and dark themes both stay.
    if (side == ThemeSide::light && theme.appearance() != TerminalTheme::Appearance::light) return;
    if (side == ThemeSide::dark && theme.appearance() != TerminalTheme::Appearance::dark) return;
    if (!search.isEmpty() && !fromStd(theme.name()).contains(search, Qt::CaseInsensitive) &&
        !fromStd(theme.family()).contains(search, Qt::CaseInsensitive)) {
      return;
    }
    const std::string title = importedIds.contains(theme.id()) ? "Imported" : theme.family();
    // A linear search over a vector keeps the groups in order of first appearance. A group is made
    // only when a theme goes into it, so none is ever empty.
    auto group = std::find_if(groups.begin(), groups.end(), [&](const ThemeGroup& g) { return g.title == title; });
    // insert returns an iterator to the new group; the old end iterator is no longer valid after
    // the vector has grown.
    if (group == groups.end()) group = groups.insert(groups.end(), ThemeGroup{title, {}});
    group->themes.push_back(&theme);
  };
  for (const TerminalTheme& theme : builtIns) keep(theme);
  for (const TerminalTheme& theme : imported) keep(theme);
  return groups;
}

// ---- A row

ThemeRow::ThemeRow(const QString& name, std::vector<TerminalTheme> panels, bool marked, QWidget* parent)
    : QAbstractButton(parent), panels_(std::move(panels)) {
  setText(name);
  setAccessibleName(name);
  // The checked state only stores the mark. A click does not toggle it, as nextCheckState does
  // nothing; a changed mark arrives with the rows of the next rebuild.
  setCheckable(true);
  setChecked(marked);
  // Makes Qt repaint when the mouse enters or leaves, which the hover fill in paintEvent needs.
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFont(app_kit::kitFont(13));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // 30 + 10 = 40 pixels, leaving 5 above and below the preview that paintEvent centres.
  setFixedHeight(static_cast<int>(kPreviewHeight) + 10);
}

QSize ThemeRow::sizeHint() const {
  const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
  // The fixed parts add up to 16 + 96 + 20 + 14 = 146 pixels, and the width of the name comes on
  // top. The mark's place is counted even for an unmarked row.
  return {static_cast<int>(kRowPadding * 2 + kPreviewWidth + kRowSpacing * 2 + kMarkSize) + textWidth, height()};
}

void ThemeRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const kit::Palette& palette = kit::palette();
  if (underMouse() || isDown()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(app_kit::resolved(palette.controlFill));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
  }

  const QRectF preview(kRowPadding, (height() - kPreviewHeight) / 2, kPreviewWidth, kPreviewHeight);
  QPainterPath outline;
  outline.addRoundedRect(preview, 6, 6);
  painter.save();
  painter.setClipPath(outline);
  // One panel gets the full 96 pixels, two get 48 each. The maximum with 1 avoids a division by
  // zero when there are no panels.
  const double share = preview.width() / static_cast<double>(std::max<std::size_t>(panels_.size(), 1));
  for (std::size_t i = 0; i < panels_.size(); ++i) {
    drawPanel(painter, QRectF(preview.left() + share * static_cast<double>(i), preview.top(), share, preview.height()),
              panels_[i]);
  }
  // Ends the rounded clip before the outline is drawn; it would otherwise cut off the outer half
  // of the line, which is centred on the same path.
  painter.restore();
  painter.setPen(QPen(app_kit::resolved(palette.separator), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(outline);

  const double nameLeft = preview.right() + kRowSpacing;
  const double markLeft = width() - kRowPadding - kMarkSize;
  painter.setPen(app_kit::resolved(palette.primaryText));
  painter.setFont(font());
  // The name gets what lies between preview and mark. In a row 300 wide it starts at 8 + 96 + 10 =
  // 114, the mark at 300 - 8 - 14 = 278, which leaves 278 - 10 - 114 = 154 pixels.
  painter.drawText(QRectF(nameLeft, 0, markLeft - kRowSpacing - nameLeft, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
  if (marked()) {
    app_kit::drawSymbol(painter, QRectF(markLeft, (height() - kMarkSize) / 2, kMarkSize, kMarkSize), "checkmark",
                        app_kit::resolved(palette.accent));
  }
}

// ---- The list

ThemeList::ThemeList(settings::TerminalSettingsStore& store, ThemeSide side, QWidget* parent)
    : QWidget(parent), store_(store), side_(side) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  search_ = new app_kit::NVSearchField("Search");
  search_->setObjectName("themes.search");
  layout->addWidget(search_);

  auto* inner = new QWidget;
  sections_ = new QVBoxLayout(inner);
  sections_->setContentsMargins(0, 0, 0, 0);
  sections_->setSpacing(16);
  auto* holder = new QWidget;
  auto* holderLayout = new QVBoxLayout(holder);
  holderLayout->setContentsMargins(0, 0, 4, 0);
  holderLayout->addWidget(inner);
  // Takes up the spare height, so a list shortened by the search stays at the top instead of
  // spreading its sections over the page.
  holderLayout->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(holder);
  layout->addWidget(scroll, 1);

  // Connected only now because rebuild reads search_ and fills sections_. Typing, a changed
  // setting and a changed theme library all lead to the same full rebuild.
  connect(search_, &app_kit::NVSearchField::textChanged, this, [this] { rebuild(); });
  storeChanges_ = store_.changes().subscribe([this] { rebuild(); });
  libraryChanges_ = store_.themes().changes().subscribe([this] { rebuild(); });
  rebuild();
}

// The pointer is good only until the next rebuild, which replaces the rows. An unknown name gives
// null.
ThemeRow* ThemeList::row(std::string_view objectName) const {
  for (ThemeRow* row : rows_) {
    if (row->objectName() == QString::fromUtf8(objectName.data(), static_cast<qsizetype>(objectName.size()))) return row;
  }
  return nullptr;
}

QStringList ThemeList::sectionTitles() const {
  QStringList titles;
  for (int i = 0; i < sections_->count(); ++i) {
    // Reads the property that rebuild sets on each section. The Automatic section carries an empty
    // heading and so still yields an entry.
    if (QWidget* section = sections_->itemAt(i)->widget()) titles << section->property("heading").toString();
  }
  return titles;
}

ThemeRow* ThemeList::addRow(QVBoxLayout* rows, const QString& name, std::vector<TerminalTheme> panels, bool marked,
                            const QString& objectName) {
  auto* row = new ThemeRow(name, std::move(panels), marked);
  row->setObjectName(objectName);
  rows->addWidget(row);
  // Only a pointer for lookup, in the order shown; the widget itself belongs to the parent of the
  // layout it was added to.
  rows_.push_back(row);
  return row;
}

void ThemeList::rebuild() {
  app_kit::clearRows(sections_);
  // Has to go with the clearing of the sections, or rows_ would keep pointers to rows that are no
  // longer listed.
  rows_.clear();
  const std::string marked = markedId(store_.looks(), side_);
  const bool automaticMarked = side_ == ThemeSide::theme && marked == kAutomatic;

  // Any search text hides the Automatic row, even one that its name contains.
  if (side_ == ThemeSide::theme && search_->text().isEmpty()) {
    auto* section = new app_kit::FormSection({});
    section->setProperty("heading", QString());
    const terminalkit::TerminalThemePair inForce = store_.theme();
    ThemeRow* automatic = addRow(section->rows(), "Automatic", {inForce.light, inForce.dark}, automaticMarked,
                                 QString::fromUtf8(kAutomaticRow.data(), static_cast<qsizetype>(kAutomaticRow.size())));
    connect(automatic, &ThemeRow::clicked, this, [this] { pickAutomatic(); });
    section->footer()->addWidget(app_kit::colouredLine("When Light's theme in light, When Dark's in dark.",
                                                       kit::palette().secondaryText, 11));
    sections_->addWidget(section);
  }

  for (const ThemeGroup& group : themeGroups(TerminalThemes::all(), store_.themes().imported(), side_, search_->text())) {
    auto* section = new app_kit::FormSection(fromStd(group.title));
    section->setProperty("heading", fromStd(group.title));
    section->rows()->setSpacing(2);
    for (const TerminalTheme* theme : group.themes) {
      const bool isMarked = !automaticMarked && theme->id() == marked;
      ThemeRow* row = addRow(section->rows(), fromStd(theme->name()), {*theme}, isMarked, fromStd("theme." + theme->id()));
      // The handler keeps its own copy of the theme: the click comes long after this loop, when
      // the pointer from the group may no longer be good.
      connect(row, &ThemeRow::clicked, this, [this, picked = *theme] { pick(picked); });
    }
    sections_->addWidget(section);
  }
}

void ThemeList::writeSlot(ThemeSide side, const std::string& id) {
  switch (side) {
    case ThemeSide::theme:
      return store_.setThemeMode(id);
    case ThemeSide::light:
      return store_.setLightTheme(id);
    case ThemeSide::dark:
      return store_.setDarkTheme(id);
  }
}

void ThemeList::pickAutomatic() {
  // Writes only the mode; the themes stored for light and dark stay as they are.
  store_.setThemeMode(std::string(kAutomatic));
  emit chosen();
}

void ThemeList::pick(const TerminalTheme& theme) {
  // The font question goes first and ends the pick, so the sibling question is never asked as
  // well. Picking a Phosphor theme while JetBrains Mono is chosen offers VT323, provided that font
  // is available; if VT323 is already chosen, the pick goes on below.
  if (const auto font = familyFont(theme.family()); font && store_.fontChoice() != *font && font->isAvailable()) {
    writeSlot(side_, theme.id());
    return offerFont(*font);
  }
  writeSlot(side_, theme.id());
  // One theme in the theme slot serves both appearances, and a theme without a family has no
  // sibling to look for, so the pick is complete.
  if (side_ == ThemeSide::theme || theme.family().empty()) {
    emit chosen();
    return;
  }
  const auto& builtIns = TerminalThemes::all();
  // Searches the built-in themes only and takes the first of the same family with another
  // appearance. The picked theme may itself be an imported one.
  const auto sibling = std::find_if(builtIns.begin(), builtIns.end(), [&](const TerminalTheme& other) {
    return other.family() == theme.family() && other.appearance() != theme.appearance();
  });
  const ThemeSide other = side_ == ThemeSide::light ? ThemeSide::dark : ThemeSide::light;
  // Nothing to ask when the other slot already holds the sibling. markedId makes an unset slot
  // count as holding the basic theme.
  if (sibling == builtIns.end() || sibling->id() == markedId(store_.looks(), other)) {
    emit chosen();
    return;
  }
  offerSibling(*sibling);
}

// The theme is already written at this point, so Keep declines only the font.
void ThemeList::offerFont(const TerminalFontChoice& font) {
  const QString name = fromStd(font.displayName());
  ask("Use " + name + " too?", "These themes were made for " + name + ", the font of the terminals they recall.",
      "Use " + name, "Keep " + fromStd(store_.fontChoice().displayName()),
      [this, font] { store_.setFontChoice(font); });
}

void ThemeList::offerSibling(const TerminalTheme& sibling) {
  const bool dark = sibling.appearance() == TerminalTheme::Appearance::dark;
  const QString name = fromStd(sibling.name());
  // Taken from the sibling's own appearance, so the answer writes the other slot and not the one
  // this list serves.
  const ThemeSide slot = dark ? ThemeSide::dark : ThemeSide::light;
  ask("Use " + name + " when " + (dark ? "dark" : "light") + "?", {}, "Use " + name,
      "Keep " + fromStd(themeName(store_, slot)), [this, slot, id = sibling.id()] { writeSlot(slot, id); });
}

void ThemeList::ask(const QString& title, const QString& message, const QString& use, const QString& keep,
                    std::function<void()> onUse) {
  question_ = new QMessageBox(QMessageBox::Question, title, title, QMessageBox::NoButton, this);
  question_->setObjectName("themes.question");
  question_->setInformativeText(message);
  QPushButton* useButton = question_->addButton(use, QMessageBox::AcceptRole);
  useButton->setObjectName("themes.question.use");
  QPushButton* keepButton = question_->addButton(keep, QMessageBox::RejectRole);
  keepButton->setObjectName("themes.question.keep");
  // Return accepts the suggestion, while Escape or closing the window counts as Keep.
  question_->setDefaultButton(useButton);
  question_->setEscapeButton(keepButton);
  question_->setAttribute(Qt::WA_DeleteOnClose);
  // Every way of closing it answers it, Escape as Keep; the pick is then complete.
  connect(question_, &QMessageBox::finished, this, [this, useButton, onUse = std::move(onUse)] {
    const bool use = question_ && question_->clickedButton() == useButton;
    // Cleared before the answer takes effect, so that question() gives null to whoever reacts to
    // the write or to chosen().
    question_ = nullptr;
    // The write has to come before chosen(), on which the sheet closes.
    if (use) onUse();
    emit chosen();
  });
  // Returns at once, unlike exec(); the answer arrives through the finished handler connected
  // above.
  question_->open();
}

// ---- The sheet

ThemeListSheet::ThemeListSheet(settings::TerminalSettingsStore& store, ThemeSide side, QWidget* parent)
    : app_kit::NVSheet(themeListTitle(side), "Done", parent) {
  setObjectName("themes.sheet");
  // Picks are written as they are made, so there is nothing left for a Cancel button to undo.
  cancelButton()->hide();
  setMinimumSize(460, 520);
  list_ = new ThemeList(store, side);
  content()->addWidget(list_, 1);
  connect(this, &NVSheet::confirmed, this, &QDialog::accept);
  // A completed pick closes the sheet just as Done does; Done without a pick writes nothing.
  connect(list_, &ThemeList::chosen, this, &QDialog::accept);
}

}  // namespace norvo::app_settings

#include "moc_theme_list.cpp"
