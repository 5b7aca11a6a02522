/*
 * Builds the hosts page as one scrolling column: a search row that stays, and under it a body that
 * is thrown away and rebuilt by render() whenever the book, the config hosts, a cloud's status or
 * the page's state changes. Widgets hold little state of their own: clicks, drops and menu items
 * call the HostsPage or the model, whose change signals lead back to render(). Three cheaper paths
 * spare the rebuild: renderSearch() for keystrokes, runningChanged() for the shells and
 * restyleDrops() during a drag. Dialogs and the editor panel live outside the body, and the sync
 * methods open or close them to match the page's state after each render. Nothing is rendered
 * before the first show, so code reached earlier must cope with an empty body.
 */
#include "app/hosts/hosts_view.h"

#include <QCoreApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QToolButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/hosts/card_grid.h"
#include "app/hosts/cloud_status_views.h"
#include "app/hosts/group_editor.h"
#include "app/hosts/host_card.h"
#include "app/hosts/host_editor_panel.h"
#include "app/hosts/new_host_button.h"
#include "app/hosts/panel_slot.h"
#include "app/hosts/plain_label.h"
#include "app/kit/plain_label.h"
#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/tiles.h"
#include "app/settings/about_pane.h"
#include "app/hosts/kept_shells_view.h"
#include "app/hosts/running_section.h"
#include "connect/running_texts.h"
#include "session/terminal_session.h"
#include "desks/shell_facts.h"
#include "kit/palette.h"

namespace norvo::app_hosts {
namespace {

// The side margins of the page's column; columnsForWidth() takes the same value off twice, so a
// change here moves the layout and the column count together.
constexpr double kPagePadding = 22;
constexpr double kHostRowHeight = 38;
constexpr int kGroupCellHeight = 60;



// The column belongs to `section` as its layout, so it goes with the section when a render drops
// the body.
QVBoxLayout* sectionColumn(QWidget* section) {
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  return column;
}

// A card that runs an action when clicked anywhere on it.
class ClickCard : public app_kit::NVCard {
 public:
  // An empty action is allowed: the card then simply does nothing on a click.
  ClickCard(double radius, std::function<void()> action, QWidget* parent)
      : NVCard(radius, parent), action_(std::move(action)) {}

 protected:
  // The click counts on release and only with the pointer still inside, so a press can be called
  // off by sliding away. The action may render the page and so discard this very card; render()
  // uses deleteLater, which keeps the card alive until this handler has returned.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && action_) action_();
  }

 private:
  std::function<void()> action_;
};

}  // namespace

// A widget that turns Qt's drag events into two hooks: `over` tells when a text drag enters or
// ends, `drop` gets the ids and answers whether the move was made. Either may be empty.
DropPlace::DropPlace(Hooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
  setAcceptDrops(true);
}

// Reads the dragged text as ids parted by any run of whitespace: "a  b\n" gives "a" and "b", and
// blank text gives an empty list. A host card drags its single id as text, which is the one-word
// case.
std::vector<std::string> DropPlace::idsOf(const QString& text) {
  std::vector<std::string> ids;
  for (const auto& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) ids.push_back(word.toStdString());
  return ids;
}

// A drag without text is turned down before `over` is called, so files or images never light up
// the place.
void DropPlace::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData()->hasText()) return event->ignore();
  event->acceptProposedAction();
  if (hooks_.over) hooks_.over(true);
}

// Qt asks again at each move, so the acceptance from the enter event is repeated here; the
// highlight is already on and needs no second call.
void DropPlace::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasText()) event->acceptProposedAction();
}

// The drag left without dropping, so the highlight set on entry is taken back.
void DropPlace::dragLeaveEvent(QDragLeaveEvent*) {
  if (hooks_.over) hooks_.over(false);
}

// Qt sends no leave event after a drop, so the highlight must be cleared here too, whether or not
// the move was made. The result of `drop` decides what the drag's source is told: a refused move
// leaves the event ignored.
void DropPlace::dropEvent(QDropEvent* event) {
  const bool moved = hooks_.drop && hooks_.drop(idsOf(event->mimeData()->text()));
  if (hooks_.over) hooks_.over(false);
  if (moved) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

// ---- ContinueShellDialog

ContinueShellDialog::ContinueShellDialog(connect::HostsPage& page, QWidget* parent) : QDialog(parent), page_(page) {
  // Needs page_.choosing() to be set, since it is dereferenced at once; syncChoice() checks that
  // before making the dialog. The choice is read while the dialog is built, and afterwards the
  // buttons refer to its shells by index.
  setWindowTitle("Continue a shell");
  setWindowModality(Qt::WindowModal);
  setObjectName("hosts.continue");
  const auto& choice = *page_.choosing();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 18);
  column->setSpacing(10);
  auto* title = app_kit::plainLabel("Continue a shell", 15, kit::palette().primaryText, this, QFont::Bold);
  column->addWidget(title);
  message_ = app_kit::plainLabel(q(choice.message()), 12.5, kit::palette().secondaryText, this);
  message_->setWordWrap(true);
  column->addWidget(message_);
  // One reading of the clock serves all the labels, so shells are described against the same
  // moment.
  const auto now = session::Clock::now();
  // Makes one full-width button, adds it to the column and records it in buttons_; the order of
  // the calls below is therefore the order on screen.
  auto add = [&](const QString& text, app_kit::NVButtonStyle::Kind kind, std::function<void()> action) {
    auto* button = new QPushButton(text, this);
    app_kit::NVButtonStyle::apply(button, kind, 30);
    connect(button, &QPushButton::clicked, this, [this, action] {
      // Set before accept(), because accept() emits finished() at once, and the handler below
      // would otherwise dismiss the choice before the action could use it.
      answered_ = true;
      accept();
      action();
    });
    column->addWidget(button);
    buttons_.push_back(button);
  };
  // The button keeps the shell's position in the choice, not a copy of the shell; continueShell()
  // looks it up by that number.
  for (std::size_t i = 0; i < choice.shells.size(); ++i) {
    add(q(connect::choiceLabel(choice.shells[i], now)), app_kit::NVButtonStyle::Kind::kSecondary,
        [this, i] { page_.continueShell(i); });
  }
  add("New Shell", app_kit::NVButtonStyle::Kind::kPrimary, [this] { page_.startNewShell(); });
  add("Cancel", app_kit::NVButtonStyle::Kind::kSecondary, [this] { page_.dismissChoice(); });
  // Escape or the window's close button ends the dialog without any of the buttons, and that
  // counts as Cancel. After a button the flag is set and the choice is left to the button's own
  // action.
  connect(this, &QDialog::finished, this, [this] {
    if (!answered_) page_.dismissChoice();
  });
}

// ---- HostsView

HostsView::HostsView(connect::ConnectModel& model, session::RunningShells& running,
                     connect::HostsActions actions, SearchBinding search, QWidget* parent)
    : QWidget(parent), model_(model), running_(running), page_(model, running, std::move(actions)),
      search_(std::move(search)) {
  // Builds the parts that outlive every render: the scroll area, the search row and the slot for
  // the editor panel. The body is left out, so body_ stays null until the page first shows.
  setObjectName("hosts.page");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  content->setAutoFillBackground(true);
  app_kit::tint(content, QPalette::Window, kit::palette().pageBackground);
  // Given to the scroll area while empty: the area sizes what it is given
  // at once, and the page is measured as it first shows anyway.
  scroll_->setWidget(content);
  stack_ = new QVBoxLayout(content);
  stack_->setContentsMargins(kPagePadding, 18, kPagePadding, 18);
  stack_->setSpacing(22);
  auto* searchRow = new QHBoxLayout;
  searchRow->setSpacing(10);
  searchField_ = new app_kit::NVSearchField("Search hosts, or type user@host or a ~/.ssh/config name", kHostRowHeight,
                                            content);
  // Filled before textChanged is connected, so the starting text does not pass through typed().
  searchField_->setText(q(searchText()));
  searchRow->addWidget(searchField_, 1);
  searchRow->addWidget(newHostButton(content));
  stack_->addLayout(searchRow);
  // The stretch keeps a short page at the top. The body goes in at index 1, between the search row
  // at 0 and this stretch, so adding another fixed item above means changing the index in render()
  // as well.
  stack_->addStretch(1);
  row->addWidget(scroll_, 1);
  // The column count depends on the viewport's width, which changes without the page being resized
  // when the panel opens; eventFilter() watches for that.
  scroll_->viewport()->installEventFilter(this);
  panelSlot_ = new PanelSlot(HostEditorPanel::kWidth, this);
  row->addWidget(panelSlot_);

  connect(searchField_, &app_kit::NVSearchField::textChanged, this, [this](const QString& text) { typed(text); });
  connect(searchField_->field(), &QLineEdit::returnPressed, this, [this] { returnPressed(); });
  // The grids and the running section make or refresh what is in view, so each scroll has to tell
  // them. Any of the three may be missing, depending on what the last render showed.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (hostGrid_) hostGrid_->updateVisible();
    if (configGrid_) configGrid_->updateVisible();
    if (runningSection_) runningSection_->updateVisible();
  });

  auto again = [this] { render(); };
  subscriptions_.push_back(model_.observe(connect::ConnectField::kBook).subscribe(again));
  subscriptions_.push_back(model_.observe(connect::ConnectField::kConfigHosts).subscribe(again));
  // Cloud groups' subtitles say whether they are listing or failed.
  subscriptions_.push_back(model_.clouds().observeStatus().subscribe(again));
  subscriptions_.push_back(running_.changed().subscribe([this] { runningChanged(); }));
  subscriptions_.push_back(page_.changed().subscribe(again));
  // A change of the drop target only restyles. A full render here would replace the tile under the
  // pointer in the middle of the drag.
  subscriptions_.push_back(page_.dragChanged().subscribe([this] { restyleDrops(); }));
  // Rendered as it is first shown, at the width it shows at, not here too.
}

// The subscriptions go first, so that a signal raised by stopViewing() cannot call back into a
// view that is being taken down. The flag pairs the call with the one in showEvent(), so a page
// already hidden does not stop twice.
HostsView::~HostsView() {
  subscriptions_.clear();
  if (viewing_) running_.stopViewing();
}

// The search text is owned by whoever made the binding and is read afresh each time; without a
// getter the search counts as empty.
std::string HostsView::searchText() const { return search_.get ? search_.get() : std::string(); }

// For a text changed from outside the field. If setting the field raises textChanged, typed()
// finds the value equal to the stored one and stops, so the page is refreshed by the call below
// and not twice.
void HostsView::searchChanged() {
  const auto text = q(searchText());
  if (searchField_->text() != text) searchField_->setText(text);
  renderSearch();
}

// The path of a keystroke: store the text through the binding first, then refresh, because
// renderSearch() reads the search back through searchText() and not from the field.
void HostsView::typed(const QString& text) {
  const auto value = text.toStdString();
  // Ends the round trip that begins when searchChanged() writes a text into the field.
  if (value == searchText()) return;
  if (search_.set) search_.set(value);
  renderSearch();
}

void HostsView::returnPressed() {
  // Return reaches the connect row only while it shows.
  if (connectRow_) page_.connectTyped(searchText());
}

// Counts from the viewport, not the page, as the panel and a scroll bar take width from the list.
// A viewport of 944 leaves 944 - 2 * 22 = 900 for the cards, and runningColumns() turns that into
// a count.
int HostsView::columnsForWidth() const {
  const int width = scroll_->viewport()->width();
  return connect::runningColumns(width - 2 * kPagePadding);
}

// Rebuilds the body from the model and the page's state. It chooses one of three pages, in this
// order: an open group, the empty state, or the sections. The column count is fixed first, since
// the grids and the running section take it from columns_.
void HostsView::render() {
  columns_ = columnsForWidth();
  // The old body is hidden and deleted later, not at once: a render is often started by a click or
  // a drop on a widget inside it, whose handler is still running.
  if (body_) {
    stack_->removeWidget(body_);
    body_->hide();
    body_->deleteLater();
  }
  // All of these point into the old body. They are cleared together so that scrolling, restyling
  // and the search path find null for a part that the new page does not have; a new member
  // pointing into the body must be added here.
  emptyState_ = connectRow_ = groupsSection_ = groupPage_ = configSection_ = nullptr;
  runningSection_ = nullptr;
  groupGrid_ = configGrid_ = nullptr;
  back_ = editGroup_ = nullptr;
  teamActions_ = nullptr;
  groupSubtitle_ = nullptr;
  dropTile_ = nullptr;
  addAsHost_ = nullptr;
  hostGrid_ = nullptr;
  emptyGridLine_ = nullptr;

  auto* body = new QWidget(stack_->parentWidget());
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(22);
  bodyColumn_ = column;
  // Stays false for a group page and for the empty state. renderSearch() and runningChanged() read
  // it to learn whether there are sections they can update in place.
  sectionsShown_ = false;
  hostsColumn_ = nullptr;
  const auto search = searchText();
  // Leaving the group forgets the look, so opening the same group again counts as a new opening.
  if (!page_.shownGroup()) teamLookedAt_.reset();
  if (const auto* group = page_.shownGroup()) {
    column->addWidget(buildGroupPage(*group, body));
    // The team items appear once per opening of the page, not per drawing:
    // looking reads the team's zone again, which may change the book.
    if (teamActions_ && !teamActions_->isHidden() && teamLookedAt_ != group->id) {
      // Noted before the call: if looking changes the book and that renders the page again, the
      // inner render sees this id and does not look a second time.
      teamLookedAt_ = group->id;
      model_.teamLooked(group->id);
    }
  } else if (page_.showsEmptyState(search)) {
    emptyState_ = buildEmptyState(body);
    column->addSpacing(60);
    column->addWidget(emptyState_, 0, Qt::AlignHCenter);
  } else {
    sectionsShown_ = true;
    // Each filter runs once a render; the typed destination is read only
    // when neither found anything.
    const auto hosts = model_.search(search);
    // Kept in a member because renderSearch() filters this same list at each keystroke without
    // asking the model for it again.
    unsavedConfig_ = model_.unsavedConfigHosts();
    const auto entries = connect::configMatches(unsavedConfig_, search);
    if (hosts.empty() && entries.empty()) {
      if (const auto destination = connect::quickDestination(model_, search)) {
        connectRow_ = buildConnectRow(*destination, body);
        column->addWidget(connectRow_);
      }
    }
    // While something is being searched the section is not even made. renderSearch() makes it when
    // the text is first cleared, so a page rendered with a search has none until then.
    if (search.empty()) {
      RunningSection::Room room{columns_, static_cast<double>(width()), static_cast<double>(height()), leastDeskRoom};
      runningSection_ = new RunningSection(running_, page_.actions(), std::move(room), body);
      column->addWidget(runningSection_);
    }
    // A book with hosts but no groups still gets this section, as its heading carries the New
    // Group button.
    if (!model_.book().groups.empty() || !model_.book().hosts.empty()) {
      groupsSection_ = buildGroups(body);
      column->addWidget(groupsSection_);
    }
    // Added even when no host matches: the section then holds a line of text in place of the grid.
    column->addWidget(buildHosts(hosts, body));
    if (!entries.empty()) {
      configSection_ = buildConfig(entries, body);
      column->addWidget(configSection_);
    }
  }
  // Index 1 is the place between the search row and the stretch. The body is shown before the
  // grids are asked to update, since they make the cells that are in view.
  body_ = body;
  stack_->insertWidget(1, body_);
  body_->show();
  if (hostGrid_) hostGrid_->updateVisible();
  if (configGrid_) configGrid_->updateVisible();
  // These run last, when the page's new body stands. They compare the page's state with what is
  // open, so a render that changes nothing for a dialog leaves it, and what was typed in it,
  // alone.
  syncPanel();
  syncChoice();
  syncListing();
  syncRemoveFailure();
  syncGroupEditor();
  syncRemoval();
  syncSheets();
}

// The running shells change at every refresh: the section shows them again
// in its own widgets and the host cards their kept counts, on the same page.
void HostsView::runningChanged() {
  // The cheap path needs the sections to be on screen. On a group page, in the empty state or
  // before the first render there is no hosts column to refill, and the whole page is drawn
  // instead.
  const auto search = searchText();
  if (!sectionsShown_ || !hostsColumn_ || page_.shownGroup() || page_.showsEmptyState(search)) return render();
  // Moves the cards' keys on, from "3:" plus the id to "4:" plus the id for instance, so a card
  // with an old kept count is not taken for a current one. It must come before fillHosts(), which
  // puts the number into the keys.
  ++runningGeneration_;
  if (runningSection_) runningSection_->refresh();
  fillHosts(model_.search(search));
  // A failed removal is reported by the running shells, and this path skips render(), so the
  // failure has to be looked for here.
  syncRemoveFailure();
}

// A keystroke changes only what the search filters: the connect row, the
// host grid (whose cards of hosts still listed stay), the config section and
// whether the running section shows, which is kept while hidden. Everything
// else the page shows, and the config hosts outside the book, are as at the
// last render, since any other change renders the page anew.
void HostsView::renderSearch() {
  // Falls back to a full render when the page shown is of another kind than the sections, or when
  // the column count no longer fits the width.
  const auto search = searchText();
  if (!sectionsShown_ || page_.shownGroup() || page_.showsEmptyState(search) || columnsForWidth() != columns_)
    return render();
  const auto hosts = model_.search(search);
  const auto entries = connect::configMatches(unsavedConfig_, search);
  // The row names the typed destination, so it is never updated but dropped and made anew. The Add
  // as Host button is its child, hence both pointers are cleared.
  if (connectRow_) {
    bodyColumn_->removeWidget(connectRow_);
    connectRow_->hide();
    connectRow_->deleteLater();
    connectRow_ = nullptr;
    addAsHost_ = nullptr;
  }
  if (hosts.empty() && entries.empty()) {
    if (const auto destination = connect::quickDestination(model_, search)) {
      connectRow_ = buildConnectRow(*destination, body_);
      bodyColumn_->insertWidget(0, connectRow_);
    }
  }
  // Reached after a render that took place with a search typed in. The section goes below the
  // connect row if there is one, otherwise to the top, which is where render() would put it.
  if (search.empty() && !runningSection_) {
    RunningSection::Room room{columns_, static_cast<double>(width()), static_cast<double>(height()), leastDeskRoom};
    runningSection_ = new RunningSection(running_, page_.actions(), std::move(room), body_);
    bodyColumn_->insertWidget(connectRow_ ? 1 : 0, runningSection_);
  }
  // Hidden and not deleted, so clearing the search brings back the same widgets.
  if (runningSection_) runningSection_->setVisible(search.empty());
  fillHosts(hosts);
  // Removed even if the entries are the same as before. The grid is a child of the section, so its
  // pointer goes too, or a scroll would reach a deleted widget.
  if (configSection_) {
    bodyColumn_->removeWidget(configSection_);
    configSection_->hide();
    configSection_->deleteLater();
    configSection_ = nullptr;
    configGrid_ = nullptr;
  }
  // Appended, because the config section is the last one in the body.
  if (!entries.empty()) {
    configSection_ = buildConfig(entries, body_);
    bodyColumn_->addWidget(configSection_);
  }
  // Widgets made now show with the body, and the grids make the cards in
  // view once the layout has placed them.
  for (QWidget* made : {connectRow_, static_cast<QWidget*>(hostGrid_), static_cast<QWidget*>(emptyGridLine_), configSection_})
    if (made && made->isHidden()) made->show();
  // Qt would lay out the new widgets at a later turn of the event loop. Delivering the layout
  // requests now gives the grids their real positions before they work out which cells are in
  // view.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  if (hostGrid_) hostGrid_->updateVisible();
  if (configGrid_) configGrid_->updateVisible();
}

// The page for a user with nothing to show yet. It offers the same button as the search row, so
// hosts and groups are made by one path.
QWidget* HostsView::buildEmptyState(QWidget* parent) {
  auto* state = new QWidget(parent);
  state->setObjectName("hosts.empty");
  state->setFixedWidth(440);
  auto* column = new QVBoxLayout(state);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* mark = new app_settings::AppMark(72, state);
  mark->setFixedSize(72, 72);
  column->addWidget(mark, 0, Qt::AlignHCenter);
  const kit::Palette& p = kit::palette();
  auto* title = app_kit::plainLabel("Add your first host", 22, p.primaryText, state, QFont::Bold);
  column->addWidget(title, 0, Qt::AlignHCenter);
  auto* text = app_kit::plainLabel(q(std::string(desks::kAppDisplayName)) +
                       QStringLiteral(" opens shells on your servers, NAS and routers over SSH. Where it may keep "
                                      "them, shells keep running when you leave and come back with their screen."),
                                   14, p.secondaryText, state);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignHCenter);
  // The state has a fixed width of 440, so the wrapped text's height for that width can be set
  // outright; a change of one number needs the other changed too.
  text->setMinimumHeight(text->heightForWidth(440));
  column->addWidget(text);
  column->addWidget(newHostButton(state), 0, Qt::AlignHCenter);
  // Promised only while syncing is on, since without it no host would arrive by itself.
  if (page_.actions().syncing())
    column->addWidget(
        app_kit::plainLabel("Hosts you add on your other devices arrive here through sync.", 12, p.tertiaryText, state),
        0, Qt::AlignHCenter);
  return state;
}

// The card for a typed destination that matches nothing saved. It needs no state of its own: its
// two actions read the search text again when used, and `destination` serves for the label alone.
QWidget* HostsView::buildConnectRow(const connect::cv1::Destination& destination, QWidget* parent) {
  auto* card = new ClickCard(12, [this] { page_.connectTyped(searchText()); }, parent);
  card->setObjectName("hosts.connectRow");
  card->setHighlighted(true);
  card->setFixedHeight(60);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(12);
  kit::TileLook look;
  look.face = kit::TileFace::ofGlyph(">");
  look.colour = hosts::TileColour::ofHue(160);
  row->addWidget(new app_kit::HostTile(look, 36, 10, false, card));
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  lines->addStretch(1);
  const kit::Palette& p = kit::palette();
  auto* first = app_kit::plainLabel(q("Connect to " + connect::destinationKey(destination)), 14, p.primaryText, card, QFont::Medium);
  first->setObjectName("hosts.connectTo");
  lines->addWidget(first);
  lines->addWidget(app_kit::plainLabel("Press Return, or add it as a host to keep it", 11.5, p.secondaryText, card));
  lines->addStretch(1);
  row->addLayout(lines);
  row->addStretch(1);
  addAsHost_ = new QPushButton("Add as Host\u2026", card);
  app_kit::NVButtonStyle::apply(addAsHost_, app_kit::NVButtonStyle::Kind::kSecondary, 32);
  // The text is parsed again at the click, and if it no longer reads as a destination nothing
  // happens. The click on the button adds the host, whereas a click elsewhere on the card
  // connects.
  connect(addAsHost_, &QPushButton::clicked, this, [this] {
    if (auto d = connect::quickDestination(model_, searchText())) page_.addAsHost(*d);
  });
  row->addWidget(addAsHost_);
  return card;
}

QWidget* HostsView::buildGroups(QWidget* parent) {
  auto* section = new QWidget(parent);
  section->setObjectName("hosts.groups");
  auto* column = sectionColumn(section);
  auto* newGroup = new QPushButton("New Group", section);
  newGroup->setObjectName("hosts.newGroup");
  newGroup->setFlat(true);
  newGroup->setCursor(Qt::PointingHandCursor);
  newGroup->setFont(app_kit::kitFont(12.5, QFont::Medium));
  app_kit::tint(newGroup, QPalette::ButtonText, kit::palette().accent);
  connect(newGroup, &QPushButton::clicked, this, [this] { page_.newGroup(); });
  column->addWidget(new app_kit::SectionHeading("Groups", {}, newGroup, section));
  const auto& groups = model_.book().groups;
  // With no groups the section is the heading and its button; groupGrid_ stays null, which
  // groupTiles() reads as no tiles.
  if (groups.empty()) return section;
  groupGrid_ = new CardGrid(kGroupCellHeight, section);
  // Group tiles are smaller than host cards, so a row holds one more: with three columns of hosts
  // there are four of groups. The maker looks into the book by index when a tile is made, which
  // works because any change of the book renders a new grid.
  groupGrid_->setCells(static_cast<int>(groups.size()), columns_ + 1, [this](int index, QWidget* parent) {
    return groupTile(model_.book().groups[static_cast<std::size_t>(index)], parent);
  });
  column->addWidget(groupGrid_);
  return section;
}

// Tiles the grid has made so far, which may be fewer than the book's groups; without a grid the
// list is empty.
std::vector<QWidget*> HostsView::groupTiles() const {
  return groupGrid_ ? groupGrid_->madeCells() : std::vector<QWidget*>{};
}

// One group as a drop place with a clickable card inside: clicking opens the group, dropping moves
// the hosts into it. The id is copied out, because the callbacks run long after `group`, a
// reference into the book, may have changed.
QWidget* HostsView::groupTile(const hosts::HostGroup& group, QWidget* parent) {
  const auto id = group.id;
  DropPlace::Hooks hooks;
  // Leaving clears the target only if it is still this group. Should another tile have become the
  // target meanwhile, a late leave event from this one must not wipe it.
  hooks.over = [this, id](bool over) {
    if (over) {
      page_.setDropTarget(id);
    } else if (page_.dropTarget() == id) {
      page_.setDropTarget(std::nullopt);
    }
  };
  hooks.drop = [this, id](const std::vector<std::string>& ids) { return page_.moveHosts(ids, id); };
  auto* place = new DropPlace(std::move(hooks), parent);
  // restyleDrops() finds the tile's group by this property and its parts by their object names, so
  // renaming any of them silently ends the highlighting.
  place->setObjectName("group.tile");
  place->setProperty("groupID", QString::fromStdString(id.text()));
  auto* outer = new QVBoxLayout(place);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new ClickCard(12, [this, id] { page_.setOpenGroup(id); }, place);
  card->setObjectName("group.card");
  outer->addWidget(card);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(11);
  const auto* cloud = model_.book().cloudOfGroup(id);
  row->addWidget(new app_kit::GroupTile(group.colour, 32, cloud ? std::optional(cloud->provider) : std::nullopt, card));
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  lines->addStretch(1);
  auto* name = app_kit::cutLabel(q(group.name), 14, kit::palette().primaryText, card, QFont::DemiBold);
  name->setObjectName("group.name");
  // With an ignored width hint a long name cannot widen the tile beyond its grid cell; the label
  // is cut to the room there is.
  name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  lines->addWidget(name);
  const auto count = model_.book().hostsInGroup(id).size();
  auto* second = app_kit::cutLabel(q(connect::groupSubtitle(group, count, model_.book(), &model_.clouds())), 11.5, kit::palette().secondaryText, card);
  second->setObjectName("group.subtitle");
  // The usual subtitle is put aside before "Move here" may replace it below, so restyleDrops() can
  // bring it back when the drag moves on.
  second->setProperty("subtitle", second->text());
  second->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  lines->addWidget(second);
  lines->addStretch(1);
  row->addLayout(lines, 1);
  // A tile may be made while a drag is under way, for instance after a render, so it takes the
  // current target into account from the start.
  const bool highlighted = page_.dropTarget() == id;
  card->setHighlighted(highlighted);
  if (highlighted) {
    second->setText("Move here");
    app_kit::tint(second, QPalette::WindowText, kit::palette().accent);
  }
  return place;
}

// Shows the drag's state on the widgets that exist, without making or removing any. Tiles not made
// yet need nothing here, as groupTile() reads the same target when it makes them.
void HostsView::restyleDrops() {
  for (auto* place : groupTiles()) {
    auto* card = place->findChild<app_kit::NVCard*>("group.card");
    auto* second = place->findChild<QLabel*>("group.subtitle");
    if (!card || !second) continue;
    const bool highlighted = page_.dropTarget() && place->property("groupID").toString().toStdString() == page_.dropTarget()->text();
    card->setHighlighted(highlighted);
    second->setText(highlighted ? QStringLiteral("Move here") : second->property("subtitle").toString());
    app_kit::tint(second, QPalette::WindowText, highlighted ? kit::palette().accent : kit::palette().secondaryText);
  }
  // On a group page the back button doubles as the place for taking a host out, and its label says
  // so while a drag is over it. The tile below the cards swaps its dashed edge for a highlight
  // while it is the target.
  if (const auto* group = page_.shownGroup()) {
    if (back_) {
      back_->setText(page_.leaving() ? q("Take out of " + group->name) : QStringLiteral("Hosts"));
      back_->setProperty("leaving", page_.leaving());
    }
    if (dropTile_) {
      const bool over = page_.dropTarget() == group->id;
      dropTile_->setHighlighted(over);
      dropTile_->setDashed(!over);
    }
  }
}

// Gathers what a card shows and does, apart from the card itself, so that a new card and a rebound
// one are filled in the same way. `host` is copied into the callbacks, which may run long after
// the list it came from is gone.
HostsView::CardParts HostsView::hostCardParts(const hosts::SavedHost& host, bool inGroup,
                                             const connect::KeptIndex& kept) {
  const auto facts = connect::hostCardFacts(model_, kept, host, !inGroup);
  CardParts parts;
  parts.content.look = facts.look;
  parts.content.keeps = facts.keeps;
  parts.content.title = facts.title;
  parts.content.subtitle = facts.subtitle;
  parts.content.kept = facts.kept;
  parts.content.notKept = facts.notKept;
  parts.content.team = facts.team;
  parts.content.dragText = host.id.text();
  // The menu is put together when it is asked for, so the destination is worked out at that time;
  // whether the host keeps shells is taken from when the parts were made.
  parts.menu = [this, host, keeps = facts.keeps](QMenu& menu) {
    const auto d = model_.destination(host);
    fillMenu(menu, connect::hostMenu(model_, host, d, keeps), &host, d, {});
  };
  parts.connect = [this, host] { page_.openHost(host); };
  return parts;
}

// `kept` is read while the card is being made and is not held by it, so the index need not outlive
// the call.
QWidget* HostsView::hostCard(const hosts::SavedHost& host, bool inGroup, const connect::KeptIndex& kept,
                             QWidget* parent) {
  auto parts = hostCardParts(host, inGroup, kept);
  return new HostCard(std::move(parts.content), std::move(parts.connect), std::move(parts.menu), parent);
}

QWidget* HostsView::buildHosts(const std::vector<hosts::SavedHost>& hosts, QWidget* parent) {
  auto* section = new QWidget(parent);
  section->setObjectName("hosts.hosts");
  // Must be set before fillHosts(), which adds to this column and finds the section as its parent.
  hostsColumn_ = sectionColumn(section);
  hostsColumn_->addWidget(new app_kit::SectionHeading("Hosts", {}, nullptr, section));
  fillHosts(hosts);
  return section;
}

// Brings the hosts section in line with the given list, for a new section as well as one already
// on screen. Exactly one of the grid and the text line exists afterwards; the other is deleted and
// its pointer cleared.
void HostsView::fillHosts(const std::vector<hosts::SavedHost>& hosts) {
  QWidget* section = hostsColumn_->parentWidget();
  const auto& draft = page_.draft();
  // A host being drafted gets a card of its own, so an empty list with a draft still needs the
  // grid.
  if (hosts.empty() && !draft) {
    delete std::exchange(hostGrid_, nullptr);
    const QString kept = page_.actions().syncing() ? QStringLiteral("Hosts you add are kept here, and on your other devices.")
                                            : QStringLiteral("Hosts you add are kept here.");
    // The line tells two empty cases apart: no search means no hosts to list, while a search means
    // none matched.
    const QString text = searchText().empty() ? kept : QStringLiteral("No host matches.");
    if (emptyGridLine_) {
      emptyGridLine_->setText(text);
    } else {
      emptyGridLine_ = app_kit::plainLabel(text, 13, kit::palette().secondaryText, section);
      hostsColumn_->addWidget(emptyGridLine_);
    }
    return;
  }
  delete std::exchange(emptyGridLine_, nullptr);
  if (!hostGrid_) {
    hostGrid_ = new CardGrid(HostCard::kHeight, section);
    hostsColumn_->addWidget(hostGrid_);
  }
  // The running shells are indexed once per render, and only when a card
  // has to be made; the cards only look them up.
  auto kept = std::make_shared<std::optional<connect::KeptIndex>>();
  // The grid calls the functions below when cells come into view, after this method has returned,
  // so they share a copy of the list and do not refer to the caller's.
  auto list = std::make_shared<std::vector<hosts::SavedHost>>(hosts);
  // The draft takes cell 0 and pushes the hosts along by one: with a draft and three hosts there
  // are four cells, and cell 2 shows list entry 1.
  const int offset = draft ? 1 : 0;
  // The index is filled at the first call and shared by the making and the rebinding function. A
  // keystroke that keeps all its cards thus never walks the running shells.
  auto index = [this, kept]() -> const connect::KeptIndex& {
    if (!*kept) kept->emplace(running_.shells());
    return **kept;
  };
  hostGrid_->setCells(
      static_cast<int>(hosts.size()) + offset, columns_,
      [this, index, list, offset, draft](int i, QWidget* parent) -> QWidget* {
        // `draft` is a reference outside but is captured by value, so this cell shows the draft as
        // it stood when the cells were set.
        if (i < offset) return new DraftCard(*draft, parent);
        return hostCard((*list)[static_cast<std::size_t>(i - offset)], false, index(), parent);
      },
      // A change of the running shells changes the cards' kept counts, so
      // cards are kept by host only within one generation of the shells.
      [list, offset, generation = std::to_string(runningGeneration_) + ":"](int i) {
        // The key names what a cell shows: "draft", or the generation and the host's id. The same
        // key at another position means the same card can move there, which is what keeps cards
        // through a search.
        return i < offset ? std::string("draft") : generation + (*list)[static_cast<std::size_t>(i - offset)].id.text();
      },
      [this, index, list, offset](QWidget* cell, int i) {
        // Offers an existing card the contents of another host in place of making a new one. A
        // cell that is no HostCard, such as the draft's, or a position meant for the draft is
        // refused.
        auto* card = qobject_cast<HostCard*>(cell);
        if (card == nullptr || i < offset) return false;
        auto parts = hostCardParts((*list)[static_cast<std::size_t>(i - offset)], false, index());
        return card->rebind(std::move(parts.content), std::move(parts.connect), std::move(parts.menu));
      });
}

// The page of one open group: the back button, the header with its actions, the notes on team and
// cloud, the cards, and the tile for dropping hosts. It is rebuilt whole at every render, so
// nothing here is updated in place except by restyleDrops().
QWidget* HostsView::buildGroupPage(const hosts::HostGroup& group, QWidget* parent) {
  auto* section = new QWidget(parent);
  groupPage_ = section;
  section->setObjectName("hosts.groupPage");
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);
  const auto id = group.id;
  const kit::Palette& p = kit::palette();

  // The whole back row takes drops, not just the button. A host dropped there is moved to no
  // group, which is what std::nullopt stands for in moveHosts().
  DropPlace::Hooks backHooks;
  backHooks.over = [this](bool over) { page_.setLeaving(over); };
  backHooks.drop = [this](const std::vector<std::string>& ids) { return page_.moveHosts(ids, std::nullopt); };
  auto* backPlace = new DropPlace(std::move(backHooks), section);
  auto* backRow = new QHBoxLayout(backPlace);
  backRow->setContentsMargins(0, 0, 0, 0);
  back_ = new QPushButton(page_.leaving() ? q("Take out of " + group.name) : QStringLiteral("Hosts"), backPlace);
  back_->setObjectName("hosts.group.back");
  back_->setFlat(true);
  app_kit::tint(back_, QPalette::ButtonText, p.accent);
  connect(back_, &QPushButton::clicked, this, [this] { page_.setOpenGroup(std::nullopt); });
  backRow->addWidget(back_);
  backRow->addStretch(1);
  column->addWidget(backPlace);

  // The group's hosts are listed in full; the search text does not filter this page.
  const auto hosts = model_.book().hostsInGroup(id);
  auto* header = new QHBoxLayout;
  header->setSpacing(14);
  const auto* cloud = model_.book().cloudOfGroup(id);
  header->addWidget(new app_kit::GroupTile(group.colour, 40, cloud ? std::optional(cloud->provider) : std::nullopt, section));
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  names->addWidget(app_kit::plainLabel(q(group.name), 22, p.primaryText, section, QFont::Bold));
  groupSubtitle_ = app_kit::plainLabel(q(connect::groupSubtitle(group, hosts.size(), model_.book(), &model_.clouds())), 12.5, p.secondaryText, section);
  names->addWidget(groupSubtitle_);
  header->addLayout(names);
  header->addStretch(1);
  teamActions_ = nullptr;
  // The owner of the sheets may give no factory, or the factory may return null for this group;
  // the header then goes without the team items, and render() does not count the page as looked
  // at.
  if (sheets_.teamActions) {
    teamActions_ = sheets_.teamActions(
        group, [this](connect::TeamPresentation presenting) { page_.setTeamPresenting(presenting); }, section);
    if (teamActions_) header->addWidget(teamActions_);
  }
  // A cloud group has its account to edit instead, and a group the user may not edit shows no
  // button at all.
  if (!cloud && model_.book().mayEditGroup(id)) {
    editGroup_ = new QPushButton("Edit Group\u2026", section);
    editGroup_->setObjectName("group.edit");
    app_kit::NVButtonStyle::apply(editGroup_, app_kit::NVButtonStyle::Kind::kSecondary, 32);
    // The group is captured by value, so the editor gets it as it was drawn and does not depend on
    // the book's storage.
    connect(editGroup_, &QPushButton::clicked, this, [this, group] {
      page_.setEditingGroup(connect::GroupEditorItem{group, false});
    });
    header->addWidget(editGroup_);
  }
  if (cloud) {
    auto* editCloud = new QPushButton("Edit Account\u2026", section);
    editCloud->setObjectName("group.editCloud");
    app_kit::NVButtonStyle::apply(editCloud, app_kit::NVButtonStyle::Kind::kSecondary, 32);
    // `cloud` points into the book, so the button keeps its own copy of the inventory for a click
    // that may come much later.
    connect(editCloud, &QPushButton::clicked, this, [this, inventory = *cloud] {
      page_.choose(connect::HostSource{connect::HostSource::Kind::kCloud, inventory.provider, inventory});
    });
    header->addWidget(editCloud);
    header->addWidget(new CloudRefreshButton(model_.clouds(), *cloud, section));
  }
  column->addLayout(header);

  // A group without an entry in `teams` leaves this empty, and the two functions below decide from
  // that whether there is a line to show.
  std::optional<hosts::GroupTeam> team;
  if (auto it = model_.book().teams.find(id); it != model_.book().teams.end()) team = it->second;
  if (auto summary = connect::teamCaption(team)) {
    auto* line = app_kit::plainLabel(q(*summary), 12.5, p.secondaryText, section);
    line->setObjectName("group.team");
    column->addWidget(line);
  }
  if (auto note = connect::openLinkNote(team)) {
    auto* line = app_kit::plainLabel(q(*note), 12.5, p.warning, section);
    line->setObjectName("group.openLink");
    line->setWordWrap(true);
    column->addWidget(line);
  }
  if (cloud) column->addWidget(new CloudStatusLine(model_.clouds(), *cloud, section));

  hostGrid_ = new CardGrid(HostCard::kHeight, section);
  // Unlike on the main page, the shells are indexed right away and the cells carry no keys, since
  // each change draws this page with a new grid.
  auto kept = std::make_shared<connect::KeptIndex>(running_.shells());
  auto list = std::make_shared<std::vector<hosts::SavedHost>>(hosts);
  hostGrid_->setCells(static_cast<int>(hosts.size()), columns_, [this, kept, list](int index, QWidget* parent) {
    return hostCard((*list)[static_cast<std::size_t>(index)], true, *kept, parent);
  });
  column->addWidget(hostGrid_);

  // The tile's target is the open group itself. As in groupTile(), leaving clears the target only
  // while it is still this group.
  DropPlace::Hooks tileHooks;
  tileHooks.over = [this, id](bool over) {
    if (over) {
      page_.setDropTarget(id);
    } else if (page_.dropTarget() == id) {
      page_.setDropTarget(std::nullopt);
    }
  };
  tileHooks.drop = [this, id](const std::vector<std::string>& ids) { return page_.moveHosts(ids, id); };
  auto* tilePlace = new DropPlace(std::move(tileHooks), section);
  tilePlace->setObjectName("group.dropTile");
  auto* tileRow = new QVBoxLayout(tilePlace);
  tileRow->setContentsMargins(0, 0, 0, 0);
  dropTile_ = new app_kit::NVCard(12, tilePlace);
  dropTile_->setFixedHeight(60);
  dropTile_->setDashed(page_.dropTarget() != id);
  dropTile_->setHighlighted(page_.dropTarget() == id);
  auto* tileText = new QHBoxLayout(dropTile_);
  tileText->addWidget(app_kit::plainLabel("Drag hosts here", 12.5, p.tertiaryText, dropTile_), 0, Qt::AlignCenter);
  tileRow->addWidget(dropTile_);
  column->addWidget(tilePlace);
  return section;
}

// Cards for hosts that the config file names and the book does not. They carry no saved host, so
// their callbacks work from the parsed destination and the alias.
QWidget* HostsView::buildConfig(const std::vector<connect::cv1::ConfigHost>& entries, QWidget* parent) {
  auto* section = new QWidget(parent);
  section->setObjectName("hosts.config");
  auto* column = sectionColumn(section);
  column->addWidget(
      new app_kit::SectionHeading("From ~/.ssh/config", "read from the file, never written \u00B7 not synced", nullptr, section));
  // Entries whose alias reads as no destination get no card.
  auto shown = std::make_shared<std::vector<std::pair<connect::cv1::ConfigHost, connect::cv1::Destination>>>();
  for (const auto& entry : entries) {
    if (auto d = connect::parseDestination(entry.alias())) shown->emplace_back(entry, *d);
  }
  configGrid_ = new CardGrid(HostCard::kHeight, section);
  configGrid_->setCells(static_cast<int>(shown->size()), columns_, [this, shown](int index, QWidget* parent) {
    const auto& [entry, d] = (*shown)[static_cast<std::size_t>(index)];
    // The choice has three states: none made, yes and no. None leaves both `keeps` and `notKept`
    // false, so the card marks a refusal only where the user really chose no.
    const auto choice = model_.book().keepShellsFor(connect::destinationKey(d));
    HostCard::Content content;
    content.look = model_.look(d, std::nullopt, "");
    content.keeps = choice.value_or(false);
    content.title = entry.alias();
    std::string facts = entry.host_name();
    if (!entry.user().empty()) facts += (facts.empty() ? "" : " \u00B7 ") + entry.user();
    content.subtitle = facts;
    content.notKept = choice.has_value() && !*choice;
    content.monoTitle = true;
    content.tag = "config";
    content.dashed = true;
    // The alias goes along for the item that copies the config command, and the null host tells
    // fillMenu() that there is no saved host to act on.
    auto menu = [this, d = d, alias = entry.alias(), keeps = content.keeps](QMenu& menu) {
      fillMenu(menu, connect::configMenu(model_, d, keeps), nullptr, d, alias);
    };
    return new HostCard(content, [this, d = d] { page_.connectOrContinue(d, ""); }, menu, parent);
  });
  column->addWidget(configGrid_);
  return section;
}

// Turns the item list into Qt actions, calling itself for submenus. `host` is null for a config
// entry, and `alias` is empty for a saved host.
void HostsView::fillMenu(QMenu& menu, const std::vector<connect::MenuItem>& items, const hosts::SavedHost* host,
                         const connect::cv1::Destination& destination, const std::string& alias) {
  using Act = connect::MenuItem::Act;
  // Copied because the actions fire after this call, when the caller's pointer may no longer be
  // good.
  std::optional<hosts::SavedHost> saved;
  if (host) saved = *host;
  for (const auto& item : items) {
    if (item.act == Act::kDivider) {
      menu.addSeparator();
      continue;
    }
    if (item.act == Act::kMoveMenu) {
      auto* sub = menu.addMenu(app_kit::plainMenuText(q(item.title)));
      fillMenu(*sub, item.children, host, destination, alias);
      continue;
    }
    // A group's name stands here as the user wrote it.
    auto* action = menu.addAction(app_kit::plainMenuText(q(item.title)));
    action->setEnabled(item.enabled);
    connect(action, &QAction::triggered, this, [this, item, saved, destination, alias] {
      // One id for a saved host and none for a config entry, in the form in which a drop also
      // hands ids to moveHosts().
      const std::vector<std::string> ids = saved ? std::vector<std::string>{saved->id.text()} : std::vector<std::string>{};
      switch (item.act) {
        case Act::kOpenConsole:
          // Items that need a saved host do nothing without one; the same check guards editing,
          // letting in and removing.
          if (saved) page_.actions().openConsole(*saved);
          break;
        case Act::kNewShell:
          page_.actions().connect(destination);
          break;
        case Act::kRunningShells:
          page_.showListing(destination);
          break;
        case Act::kKeepShells:
          model_.rememberKeepChoice(item.value, destination);
          break;
        case Act::kAgentPages:
          model_.setAgentPages(item.value, destination);
          break;
        case Act::kEdit:
          if (saved) page_.edit(*saved);
          break;
        case Act::kMoveToGroup:
          page_.moveHosts(ids, item.group);
          break;
        case Act::kRemoveFromGroup:
          page_.moveHosts(ids, std::nullopt);
          break;
        case Act::kCopySSHCommand:
          QGuiApplication::clipboard()->clear();
          QGuiApplication::clipboard()->setText(q(connect::sshCommand(destination)));
          break;
        case Act::kCopyConfigCommand:
          QGuiApplication::clipboard()->clear();
          QGuiApplication::clipboard()->setText(q(connect::configCommand(alias)));
          break;
        case Act::kWhoMayLogIn:
          if (saved) page_.setLettingIn(*saved);
          break;
        case Act::kRemove:
          if (saved) page_.setRemoving(*saved);
          break;
        // Both kinds were dealt with before an action was made, so they cannot arrive here; they
        // are listed to keep the switch complete.
        case Act::kDivider:
        case Act::kMoveMenu:
          break;
      }
    });
  }
}

// Opens the sheet when the page has a group to edit and closes it when it has none. A sheet
// already open is left as it is, so renders do not disturb what is being typed.
void HostsView::syncGroupEditor() {
  const auto& item = page_.editingGroup();
  if (item && !groupEditor_) {
    groupEditor_ = new GroupEditorSheet(model_, *item, [this] { page_.groupEditorDone(); }, this);
    groupEditor_->setAttribute(Qt::WA_DeleteOnClose);
    groupEditor_->open();
  } else if (!item && groupEditor_) {
    // The pointer is cleared before close(), as closing may set off another pass through here,
    // which must find no sheet left to close.
    auto* sheet = groupEditor_.data();
    groupEditor_ = nullptr;
    sheet->close();
  }
}

// The question follows page_.removing(): set, it opens; cleared from elsewhere, it closes. Any way
// of answering ends in finished(), which clears the page's state.
void HostsView::syncRemoval() {
  const auto& host = page_.removing();
  if (host && !removal_) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, q("Remove " + host->title() + "?"), q("Remove " + host->title() + "?"),
                                QMessageBox::NoButton, this);
    box->setObjectName("hosts.removeQuestion");
    box->setInformativeText(q(model_.removalNote(*host)));
    auto* remove = box->addButton("Remove Host", QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The host is copied, because the finished handler empties page_.removing() as the same click
    // closes the box.
    connect(remove, &QPushButton::clicked, this, [this, h = *host] { model_.removeHost(h); });
    connect(box, &QDialog::finished, this, [this] {
      // Cleared before the page is told: the render that may follow then sees neither a host nor a
      // box, and does not try to close this one again.
      removal_ = nullptr;
      page_.setRemoving(std::nullopt);
    });
    removal_ = box;
    box->open();
  } else if (!host && removal_) {
    auto* box = removal_.data();
    removal_ = nullptr;
    box->close();
  }
}

// Keeps the side panel in step with page_.editing(). There are three cases: nothing is edited and
// the panel goes, the same host is edited and the panel stays, or another host is and a new panel
// takes its place.
void HostsView::syncPanel() {
  const auto& editing = page_.editing();
  if (!editing) {
    if (panel_) panelSlot_->dismiss();
    panel_ = nullptr;
    panelHost_.reset();
    return;
  }
  // The panel reports each draft to the page, which may render again. Rebuilding the panel for the
  // same host would lose the focus and the text being typed.
  if (panel_ && panelHost_ && *panelHost_ == editing->host.id) return;
  // A first panel, or another host's in place of the one shown.
  HostEditorPanel::Hooks hooks;
  hooks.onDraft = [this](const hosts::SavedHost& host) { page_.editorDraft(host); };
  hooks.done = [this] { page_.editorDone(); };
  hooks.connect = [this](const hosts::SavedHost& host, const connect::cv1::Destination& destination) {
    // A telnet or serial host opens its console, as its card does: no
    // keeper goes onto a switch or a serial line.
    if (host.connection != hosts::HostConnection::kSsh) page_.actions().openConsole(host);
    else page_.connectOrContinue(destination, host.id.text());
  };
  panel_ = new HostEditorPanel(model_, *editing, std::move(hooks), panelSlot_);
  // Remembered as a copy of the id, to be compared at the next render even if the panel has gone.
  panelHost_ = editing->host.id;
  panelSlot_->present(panel_);
  // A new host starts with its address, while opening a saved one leaves the focus alone.
  if (editing->isNew) panel_->addressField()->setFocus();
}

// Used both in the search row and in the empty state, so the two offer the same three actions.
QWidget* HostsView::newHostButton(QWidget* parent) {
  return new NewHostButton(
      kHostRowHeight, [this] { page_.newHost(); }, [this] { page_.newGroup(); },
      [this](const connect::HostSource& source) { page_.choose(source); }, parent);
}

void HostsView::setSheets(Sheets sheets) {
  // The open group's header asks these factories for its team items, so a page already drawn has
  // to be drawn again to show them.
  sheets_ = std::move(sheets);
  // A page not rendered yet takes them when it first shows.
  if (body_) render();
}

// Three sheets made by factories from outside, each tied to a key: the host's id, the source's
// identity, or group and sheet together. No key means no sheet; a missing factory gives null. The
// last function of each call clears the page's state when the sheet is closed, just as the sheet's
// own done callback does.
void HostsView::syncSheets() {
  const auto& host = page_.lettingIn();
  letIn_.sync(
      this, host ? std::optional(host->id.text()) : std::nullopt,
      [&]() -> QDialog* {
        return sheets_.letIn ? sheets_.letIn(*host, [this] { page_.setLettingIn(std::nullopt); }, this) : nullptr;
      },
      [this] { page_.setLettingIn(std::nullopt); });
  const auto& source = page_.source();
  source_.sync(
      this, source ? std::optional(source->identity()) : std::nullopt,
      [&]() -> QDialog* {
        if (!sheets_.source) return nullptr;
        return sheets_.source(
            *source, [this](const std::optional<hosts::CloudInventory>& saved) { page_.sourceDone(saved); }, this);
      },
      [this] { page_.sourceDone(std::nullopt); });
  // The team sheets belong to the page of an open group.
  const auto* group = page_.shownGroup();
  const auto presenting = page_.teamPresenting();
  std::optional<std::string> teamItem;
  // Joins the group's id and the number of the sheet, as in "<id> 1", so going from one team sheet
  // to another within the same group counts as a change. Without an open group the key stays
  // empty, and leaving the group therefore ends the sheet.
  if (group && presenting) teamItem = group->id.text() + " " + std::to_string(static_cast<int>(*presenting));
  team_.sync(
      this, teamItem,
      [&]() -> QDialog* {
        if (!sheets_.team) return nullptr;
        return sheets_.team(*group, *presenting, [this] { page_.setTeamPresenting(std::nullopt); }, this);
      },
      [this] { page_.setTeamPresenting(std::nullopt); });
}

// The dialog reads the choice once, as it is made, and stays as it is through later renders. As
// with the group editor, the pointer is cleared before closing.
void HostsView::syncChoice() {
  if (page_.choosing() && !continueDialog_) {
    continueDialog_ = new ContinueShellDialog(page_, this);
    continueDialog_->setAttribute(Qt::WA_DeleteOnClose);
    continueDialog_->open();
  } else if (!page_.choosing() && continueDialog_) {
    auto* dialog = continueDialog_.data();
    continueDialog_ = nullptr;
    dialog->close();
  }
}

// While a box is open no second one is put over it. Closing the box clears the stored failure,
// without which the next refresh would show the same message again.
void HostsView::syncRemoveFailure() {
  const auto failure = running_.removeFailure();
  if (!failure || removeFailure_) return;
  auto* box = new QMessageBox(QMessageBox::Warning, "The shell was not removed", q(*failure), QMessageBox::Ok, this);
  box->setObjectName("running.removeFailure");
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QDialog::finished, this, [this] { running_.setRemoveFailure(std::nullopt); });
  removeFailure_ = box;
  box->open();
}

// Opens the list of kept shells for one destination. The destination is copied, since the
// callbacks and the options outlive this call.
void HostsView::syncListing() {
  if (page_.listing() && !listing_) {
    const cv1::Destination destination = page_.listing()->destination;
    const auto host = model_.host(destination);
    KeptShellsView::Options options;
    options.destination = destination;
    options.hostName = host ? host->title() : std::string();
    options.tile = model_.look(destination, std::nullopt, host ? host->id.text() : std::string());
    // The dialog holds the session weakly so as not to keep it alive. If the session has ended, a
    // listing request does nothing and a holder is shown by the name stored with the shell.
    std::weak_ptr<session::TerminalSession> weak = running_.session();
    options.list = [weak](const cv1::Destination& d, bool quiet, KeptShellsView::Answer answer) {
      if (auto session = weak.lock()) session->listKept(d, quiet, std::move(answer));
    };
    options.heldHere = [this](const tv1::KeptTerminal& kept) { return running_.isHeldHere(kept); };
    options.holderName = [weak](const tv1::KeptTerminal& kept) {
      auto session = weak.lock();
      return session ? session->holderName(kept) : kept.held_by();
    };
    options.open = [this](const cv1::Destination& d, const tv1::KeptTerminal& kept, const std::string& boot) {
      page_.openFromListing(d, kept, boot);
    };
    options.done = [this] { page_.listingDone(); };
    listing_ = new KeptShellsView(std::move(options), this);
    listing_->setAttribute(Qt::WA_DeleteOnClose);
    listing_->open();
  } else if (!page_.listing() && listing_) {
    auto* dialog = listing_.data();
    listing_ = nullptr;
    dialog->close();
  }
}

// Viewing starts once per stay on the page: coming back from minimised shows the widget again
// without a stop in between, and the flag prevents a second start. The render is done at every
// show, as the width is known by then and may have changed.
void HostsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!viewing_) {
    viewing_ = true;
    running_.startViewing();
    model_.clouds().dueForListing();
  }
  render();
}

void HostsView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;  // minimised: the page is still the window's
  // The counterpart of showEvent(): viewing stops when the page is really left, and the flag keeps
  // the calls paired.
  if (viewing_) {
    viewing_ = false;
    running_.stopViewing();
  }
}

bool HostsView::eventFilter(QObject* watched, QEvent* event) {
  // The list's own width, not the page's: the editor panel narrows and
  // widens it while the page keeps its size. The size a page is given before
  // it shows is rendered by its showing.
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize && isVisible() &&
      columnsForWidth() != columns_)
    render();
  // The event is only observed, so it is passed on and the viewport still handles its own resize.
  return QWidget::eventFilter(watched, event);
}

}  // namespace norvo::app_hosts

#include "moc_hosts_view.cpp"
