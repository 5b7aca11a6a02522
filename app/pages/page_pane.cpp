#include "app/pages/page_pane.h"

#include <QApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

#include "app/kit/appearance.h"
#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/elided_label.h"
#include "app/kit/tiles.h"
#include "kit/palette.h"

namespace norvo::app_pages {

namespace {

constexpr int kPaneToolbarHeight = 36;
constexpr int kPaneButtonSide = 28;
constexpr int kPaneFieldHeight = 24;
constexpr int kPaneAgentBarHeight = 22;
constexpr int kPaneAgentFadeMs = 200;
// In a narrow pane the address keeps this much room, as long as there is
// any; the host's name, the agent's note and the download note are cut
// with "…" first, and a name cut below the narrowest width goes.
constexpr int kPaneAddressRoom = 120;
constexpr int kPaneNarrowestName = 24;
// The room left of the address field.
constexpr int kPaneFieldLead = 4;
constexpr int kPaneDownloadNoteWidth = 260;

// The ease-out of CSS transitions: fast at first, settling gently.
QEasingCurve paneEaseOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

QColor paneColour(const kit::AdaptiveColour& colour) { return app_kit::resolved(colour); }

// A toolbar button: a symbol at 13 points in a 28-point square, the whole
// square taking clicks; its name and its tooltip are the same text.
class PaneBarButton : public QToolButton {
 public:
  PaneBarButton(const char* symbol, const QString& text, QWidget* parent) : QToolButton(parent) {
    setFixedSize(kPaneButtonSide, kPaneButtonSide);
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setSymbol(symbol, text);
  }
  void setSymbol(const char* symbol, const QString& text) {
    symbol_ = symbol;
    setToolTip(text);
    setAccessibleName(text);
    setText(text);
    update();
  }
  const char* symbol() const { return symbol_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const kit::Palette& p = kit::palette();
    if (isDown()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(paneColour(p.controlFill));
      painter.drawPath(app_kit::roundedSquare(QRectF(rect()).adjusted(2, 2, -2, -2), 6));
    }
    const double side = 13;
    const QRectF box(width() / 2.0 - side / 2, height() / 2.0 - side / 2, side, side);
    app_kit::drawSymbol(painter, box, symbol_, paneColour(isEnabled() ? p.primaryText : p.tertiaryText));
  }

 private:
  const char* symbol_;
};

// A rounded fill behind a row: the address field's, or the agent bar's
// capsule.
class PaneFill : public QWidget {
 public:
  PaneFill(double radius, QWidget* parent) : QWidget(parent), radius_(radius) {}
  void setFill(kit::AdaptiveColour fill, double opacity) {
    fill_ = fill;
    opacity_ = opacity;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = paneColour(fill_);
    colour.setAlphaF(colour.alphaF() * opacity_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const double radius = radius_ < 0 ? height() / 2.0 : radius_;
    painter.drawPath(app_kit::roundedSquare(QRectF(rect()), radius));
  }

 private:
  double radius_;
  kit::AdaptiveColour fill_ = kit::palette().controlFill;
  double opacity_ = 1;
};

// The toolbar's ground with its bottom line.
class PaneToolbar : public QWidget {
 public:
  explicit PaneToolbar(QWidget* parent) : QWidget(parent) { setFixedHeight(kPaneToolbarHeight); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), paneColour(kit::palette().barBackground));
    painter.fillRect(QRect(0, height() - 1, width(), 1), paneColour(kit::palette().separator));
  }
};

class PaneSurface : public QWidget {
 public:
  explicit PaneSurface(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), paneColour(kit::palette().surface));
  }
};

QPixmap paneSymbolPicture(const char* symbol, double side, const kit::AdaptiveColour& colour) {
  const int pixels = static_cast<int>(std::ceil(side));
  QPixmap picture(pixels * 2, pixels * 2);
  picture.setDevicePixelRatio(2);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  app_kit::drawSymbol(painter, QRectF(0, 0, side, side), symbol, paneColour(colour));
  return picture;
}

QLabel* paneSymbol(const char* symbol, double side, const kit::AdaptiveColour& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(paneSymbolPicture(symbol, side, colour));
  const int pixels = static_cast<int>(std::ceil(side));
  label->setFixedSize(pixels, pixels);
  return label;
}

void colourText(QWidget* widget, const kit::AdaptiveColour& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, paneColour(colour));
  palette.setColor(QPalette::ButtonText, paneColour(colour));
  palette.setColor(QPalette::Text, paneColour(colour));
  widget->setPalette(palette);
}

}  // namespace

std::string problemName(const desks::WebPage& page) {
  if (!page.isWeb()) return page.hostName() + " :" + std::to_string(page.port());
  if (!page.url()) return {};
  return QUrl(QString::fromStdString(*page.url())).host().toStdString();
}

// ---- The web view's host

PageWebViewHost::PageWebViewHost(std::shared_ptr<desks::WebPage> page, QWidget* parent)
    : QWidget(parent), page_(std::move(page)) {
  if (auto* shown = dynamic_cast<ShownView*>(page_->webView().get())) view_ = shown->shownWidget();
  if (view_) {
    view_->setParent(this);
    view_->setGeometry(rect());
    view_->show();
  }
}

// The view is the page's: it leaves with the host, unharmed, for the next
// pane that shows the page.
PageWebViewHost::~PageWebViewHost() {
  if (view_ && view_->parent() == this) {
    view_->hide();
    view_->setParent(nullptr);
  }
}

void PageWebViewHost::resizeEvent(QResizeEvent*) {
  if (view_) view_->setGeometry(rect());
}

void PageWebViewHost::apply(int focusRequest, bool covered, std::function<void()> tookFocus) {
  // A pane that went (a rebuilt window, a page moved to another window)
  // leaves a hook that does nothing.
  page_->tookFocus = [host = QPointer(this), tookFocus = std::move(tookFocus)] {
    if (host && tookFocus) tookFocus();
  };
  if (covered != covered_) {
    covered_ = covered;
    QWidget* focused = QApplication::focusWidget();
    if (covered && view_ && focused != nullptr && (focused == view_ || view_->isAncestorOf(focused)))
      focused->clearFocus();
  }
  if (focusRequest != focusRequest_) {
    focusRequest_ = focusRequest;
    QTimer::singleShot(0, this, [view = view_] {
      if (view && view->window() != nullptr && view->isVisible()) view->setFocus(Qt::OtherFocusReason);
    });
  }
}

// ---- The pane

PagePane::PagePane(std::shared_ptr<desks::WebPage> page, std::function<settings::SearchEngine()> searchEngine,
                   Actions actions, QWidget* parent)
    : QWidget(parent), page_(std::move(page)), searchEngine_(std::move(searchEngine)), actions_(std::move(actions)) {
  setObjectName(page_->isWeb() ? QStringLiteral("page.web") : QStringLiteral("page.%1").arg(page_->port()));
  setAccessibleName(objectName());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(makeToolbar());
  host_ = new PageWebViewHost(page_, this);
  column->addWidget(host_, 1);
  host_->installEventFilter(this);
  problem_ = makeProblemView();
  host_->apply(focusRequest_, covered_, actions_.tookFocus);
  address_->installEventFilter(this);
  shownAddress_ = page_->address();
  showAddress(shownAddress_);
  watch_ = page_->subscribe([this] { refresh(); });
  refresh();
  // A pane made over a page an agent is using shows its bar at once.
  if (agentFade_->state() == QAbstractAnimation::Running) agentFade_->setCurrentTime(agentFade_->duration());
  takeAddressRequest();
  recolour();
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, [this] {
    recolour();
    refresh();
    update();
  });
}

// Colours are taken when set: each change of appearance sets them again.
void PagePane::recolour() {
  const kit::Palette& p = kit::palette();
  colourText(hostLabel_, p.secondaryText);
  colourText(address_, p.primaryText);
  colourText(downloaded_, p.secondaryText);
  colourText(problemName_, p.primaryText);
  colourText(problemText_, p.secondaryText);
  problemSymbol_->setPixmap(paneSymbolPicture("exclamationmark.triangle", 22, p.warning));
}

PagePane::~PagePane() = default;

QWidget* PagePane::makeToolbar() {
  auto* bar = new PaneToolbar(this);
  toolbar_ = bar;
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 0, 8, 1);
  row->setSpacing(4);
  back_ = new PaneBarButton("chevron.left", QStringLiteral("Back"), bar);
  forward_ = new PaneBarButton("chevron.right", QStringLiteral("Forward"), bar);
  load_ = new PaneBarButton("arrow.clockwise", QStringLiteral("Reload"), bar);
  connect(back_, &QToolButton::clicked, this, [this] {
    if (auto& view = page_->webView()) view->goBack();
  });
  connect(forward_, &QToolButton::clicked, this, [this] {
    if (auto& view = page_->webView()) view->goForward();
  });
  connect(load_, &QToolButton::clicked, this, [this] {
    if (!page_->isLoading()) return page_->reload();
    if (auto& view = page_->webView()) view->stop();
  });
  row->addWidget(back_);
  row->addWidget(forward_);
  row->addWidget(load_);
  row->addSpacing(kPaneFieldLead);
  row->addWidget(makeAddressField(bar), 1);
  row->addWidget(makeAgentBar(bar));
  downloaded_ = new app_kit::ElidedLabel(Qt::ElideMiddle, {}, bar);
  downloaded_->setObjectName(QStringLiteral("page.downloaded"));
  downloaded_->setFont(app_kit::kitFont(11));
  downloaded_->setMaximumWidth(kPaneDownloadNoteWidth);
  row->addWidget(downloaded_);
  browser_ = new PaneBarButton("safari", QStringLiteral("Open in Browser"), bar);
  connect(browser_, &QToolButton::clicked, this, [this] {
    if (auto address = browserAddress(); address && actions_.openInBrowser) actions_.openInBrowser(*address);
  });
  close_ = new PaneBarButton("xmark.square", QStringLiteral("Close Page"), bar);
  close_->setObjectName(QStringLiteral("page.close"));
  connect(close_, &QToolButton::clicked, this, [this] {
    if (actions_.close) actions_.close();
  });
  row->addWidget(browser_);
  row->addWidget(close_);
  // A Linux browser's keys, while the keyboard is in the page or its bar;
  // a button that cannot act takes no click.
  auto key = [this](QKeySequence keys, std::function<void()> run) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, std::move(run));
  };
  key(QKeySequence(Qt::CTRL | Qt::Key_L), [this] {
    address_->setFocus(Qt::ShortcutFocusReason);
    address_->selectAll();
  });
  key(QKeySequence(Qt::Key_F5), [this] { page_->reload(); });
  key(QKeySequence(Qt::CTRL | Qt::Key_R), [this] { page_->reload(); });
  key(QKeySequence(Qt::ALT | Qt::Key_Left), [this] { back_->click(); });
  key(QKeySequence(Qt::ALT | Qt::Key_Right), [this] { forward_->click(); });
  return bar;
}

QWidget* PagePane::makeAddressField(QWidget* parent) {
  auto* field = new PaneFill(6, parent);
  field_ = field;
  field->setFixedHeight(kPaneFieldHeight);
  auto* row = new QHBoxLayout(field);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(6);
  hostLabel_ = new app_kit::ElidedLabel(Qt::ElideRight, QString::fromStdString(page_->hostName()), field);
  hostLabel_->setFont(app_kit::kitFont(11, QFont::DemiBold));
  hostLabel_->setVisible(!page_->isWeb());
  row->addWidget(hostLabel_);
  address_ = new QLineEdit(field);
  address_->setObjectName(QStringLiteral("page.address"));
  address_->setFrame(false);
  address_->setPlaceholderText(QStringLiteral("Search or enter an address"));
  address_->setFont(app_kit::kitFont(12, QFont::Normal, true));
  address_->setAttribute(Qt::WA_MacShowFocusRect, false);
  address_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  connect(address_, &QLineEdit::returnPressed, this, [this] { submit(); });
  row->addWidget(address_, 1);
  return field;
}

QWidget* PagePane::makeAgentBar(QWidget* parent) {
  auto* bar = new PaneFill(-1, parent);
  agentBar_ = bar;
  bar->setFixedHeight(kPaneAgentBarHeight);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(6);
  agentSymbol_ = new QLabel(bar);
  agentText_ = new app_kit::ElidedLabel(Qt::ElideRight, {}, bar);
  agentText_->setFont(app_kit::kitFont(11, QFont::Medium));
  agentButton_ = new QPushButton(bar);
  agentButton_->setFlat(true);
  agentButton_->setFocusPolicy(Qt::NoFocus);
  agentButton_->setCursor(Qt::PointingHandCursor);
  agentButton_->setFont(app_kit::kitFont(11, QFont::DemiBold));
  agentButton_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; background: transparent; }"));
  connect(agentButton_, &QPushButton::clicked, this, [this] {
    if (page_->agentsStopped()) {
      page_->setAgentsStopped(false);
      return;
    }
    page_->setAgentsStopped(true);
    page_->setAgent({});
  });
  row->addWidget(agentSymbol_);
  row->addWidget(agentText_);
  row->addWidget(agentButton_);
  agentOpacity_ = new QGraphicsOpacityEffect(bar);
  agentOpacity_->setOpacity(0);
  bar->setGraphicsEffect(agentOpacity_);
  agentFade_ = new QVariantAnimation(this);
  agentFade_->setDuration(kPaneAgentFadeMs);
  agentFade_->setEasingCurve(paneEaseOut());
  connect(agentFade_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { agentOpacity_->setOpacity(value.toDouble()); });
  connect(agentFade_, &QVariantAnimation::finished, this, [this] {
    // Gone, the bar gives its room back to the address field; shown, it
    // draws without the effect's extra pass.
    if (agentForm_ == AgentForm::kNone) {
      agentBar_->hide();
      fitToolbar();
    } else {
      agentOpacity_->setEnabled(false);
    }
  });
  bar->hide();
  return bar;
}

QWidget* PagePane::makeProblemView() {
  auto* view = new PaneSurface(this);
  view->setObjectName(QStringLiteral("page.problem"));
  auto* outer = new QVBoxLayout(view);
  outer->setContentsMargins(24, 24, 24, 24);
  outer->addStretch(1);
  auto* column = new QVBoxLayout();
  column->setSpacing(10);
  column->setAlignment(Qt::AlignHCenter);
  problemSymbol_ = paneSymbol("exclamationmark.triangle", 22, kit::palette().warning, view);
  column->addWidget(problemSymbol_, 0, Qt::AlignHCenter);
  problemName_ = new QLabel(view);
  problemName_->setFont(app_kit::kitFont(14, QFont::DemiBold));
  problemName_->setAlignment(Qt::AlignHCenter);
  column->addWidget(problemName_, 0, Qt::AlignHCenter);
  problemText_ = new QLabel(view);
  problemText_->setObjectName(QStringLiteral("page.problemText"));
  problemText_->setFont(app_kit::kitFont(12.5));
  problemText_->setAlignment(Qt::AlignHCenter);
  problemText_->setWordWrap(true);
  // A fixed width, so the wrapped lines get the height they need.
  problemText_->setFixedWidth(360);
  column->addWidget(problemText_, 0, Qt::AlignHCenter);
  retry_ = new QPushButton(QStringLiteral("Try Again"), view);
  retry_->setObjectName(QStringLiteral("page.retry"));
  app_kit::NVButtonStyle::apply(retry_, app_kit::NVButtonStyle::Kind::kPrimary, 30);
  connect(retry_, &QPushButton::clicked, this, [this] {
    if (actions_.retry) actions_.retry();
  });
  column->addWidget(retry_, 0, Qt::AlignHCenter);
  outer->addLayout(column);
  outer->addStretch(1);
  view->hide();
  return view;
}

std::optional<QUrl> PagePane::browserAddress() const {
  std::optional<std::string> address = !page_->isWeb() && page_->onOwnPort() ? page_->localAddress() : page_->url();
  if (!address) return std::nullopt;
  return QUrl(QString::fromStdString(*address));
}

void PagePane::setFocusRequest(int request) {
  const bool newRequest = request != focusRequest_;
  focusRequest_ = request;
  host_->apply(focusRequest_, covered_, actions_.tookFocus);
  // A page opened for its address ("Open Location…") is also the desk's
  // focused pane: the field, asked for in the same turn, keeps the keyboard
  // over the web view.
  if (newRequest && addressPending_) focusAddressSoon();
}

void PagePane::setCovered(bool covered) {
  covered_ = covered;
  host_->apply(focusRequest_, covered_, actions_.tookFocus);
}

void PagePane::refresh() {
  const desks::WebPage& page = *page_;
  back_->setEnabled(page.canGoBack());
  forward_->setEnabled(page.canGoForward());
  static_cast<PaneBarButton*>(load_)->setSymbol(page.isLoading() ? "xmark" : "arrow.clockwise",
                                                 page.isLoading() ? QStringLiteral("Stop Loading") : QStringLiteral("Reload"));
  field_->setToolTip(QString::fromStdString(page.title()));
  // Text the user is typing is theirs until they leave the field.
  if (const std::string now = page.address(); now != shownAddress_) {
    shownAddress_ = now;
    if (!address_->hasFocus()) showAddress(now);
  }
  refreshAgentBar();
  downloaded_->setText(QString::fromStdString(page.downloaded()));
  downloaded_->setToolTip(downloaded_->text());
  downloaded_->setVisible(!page.downloaded().empty());
  fitToolbar();
  browser_->setEnabled(browserAddress().has_value());
  problemName_->setText(QString::fromStdString(problemName(page)));
  problemText_->setText(QString::fromStdString(page.problem()));
  problem_->setVisible(!page.problem().empty());
  if (problem_->isVisible()) {
    problem_->setGeometry(host_->geometry());
    problem_->raise();
  }
  takeAddressRequest();
}

void PagePane::refreshAgentBar() {
  const desks::WebPage& page = *page_;
  const bool stopped = page.agentsStopped();
  const AgentForm was = agentForm_;
  agentForm_ = stopped ? AgentForm::kStopped : page.agent().empty() ? AgentForm::kNone : AgentForm::kAgent;
  if (agentForm_ == AgentForm::kNone) {
    // The bar fades out as it last read.
    if (was != AgentForm::kNone) fadeAgentBar(agentOpacity_->opacity(), 0);
    return;
  }
  const kit::AdaptiveColour colour = stopped ? kit::palette().warning : kit::palette().accent;
  agentBar_->setObjectName(stopped ? QStringLiteral("page.agentsStopped") : QStringLiteral("page.agent"));
  static_cast<PaneFill*>(agentBar_)->setFill(colour, 0.14);
  agentSymbol_->setPixmap(paneSymbolPicture(stopped ? "hand.raised" : "sparkles", 11, colour));
  agentSymbol_->setFixedSize(11, 11);
  agentText_->setText(stopped ? QStringLiteral("Agents stopped")
                              : QString::fromStdString(page.agent()) + QStringLiteral(" is using this page"));
  agentButton_->setText(stopped ? QStringLiteral("Allow") : QStringLiteral("Stop"));
  agentButton_->setObjectName(stopped ? QStringLiteral("page.agent.allow") : QStringLiteral("page.agent.stop"));
  agentButton_->setToolTip(stopped ? QStringLiteral("Let agents use this page again")
                                   : QStringLiteral("Stop agents using this page: their commands to it are refused"));
  colourText(agentText_, colour);
  colourText(agentButton_, colour);
  if (was == agentForm_) return;
  agentBar_->show();
  fitToolbar();
  // From nothing the bar fades in from where a fade-out left it; the other
  // form comes in afresh, as the one before it goes.
  fadeAgentBar(was == AgentForm::kNone ? agentOpacity_->opacity() : 0, 1);
}

void PagePane::fadeAgentBar(double from, double to) {
  agentFade_->stop();
  agentOpacity_->setEnabled(true);
  agentOpacity_->setOpacity(from);
  agentFade_->setStartValue(from);
  agentFade_->setEndValue(to);
  agentFade_->start();
}

void PagePane::takeAddressRequest() {
  if (!page_->wantsAddress()) return;
  page_->setWantsAddress(false);
  focusAddressSoon();
}

void PagePane::focusAddressSoon() {
  addressPending_ = true;
  QTimer::singleShot(0, address_, [this, field = QPointer(address_)] {
    if (!field) return;
    addressPending_ = false;
    field->setFocus(Qt::OtherFocusReason);
  });
}

// The start of the address shows, its scheme and host, as in a browser.
void PagePane::showAddress(const std::string& address) {
  address_->setText(QString::fromStdString(address));
  address_->setCursorPosition(0);
}

void PagePane::submit() {
  const std::string typed = address_->text().toStdString();
  page_->go(typed, searchEngine_ ? searchEngine_() : settings::SearchEngine::google);
  address_->clearFocus();
}

bool PagePane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == address_ && event->type() == QEvent::FocusOut) {
    // An edit that was not submitted is dropped.
    shownAddress_ = page_->address();
    showAddress(shownAddress_);
  }
  if (watched == host_ && problem_ != nullptr && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
    problem_->setGeometry(host_->geometry());
  return QWidget::eventFilter(watched, event);
}

void PagePane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  problem_->setGeometry(host_->geometry());
  fitToolbar();
}

// The buttons keep their size. Of the room between them the address keeps
// kPaneAddressRoom and the agent bar its symbol and its button; the host's
// name, the agent's note and the download note get what is left, each no
// more than it needs, cut with "…" where it runs out.
void PagePane::fitToolbar() {
  if (toolbar_ == nullptr || agentText_ == nullptr) return;
  auto* row = static_cast<QHBoxLayout*>(toolbar_->layout());
  auto* inField = static_cast<QHBoxLayout*>(field_->layout());
  const bool agent = !agentBar_->isHidden();
  const bool note = !downloaded_->isHidden();
  int fixed = row->contentsMargins().left() + row->contentsMargins().right() + kPaneFieldLead;
  int items = 1 + (agent ? 1 : 0) + (note ? 1 : 0);
  for (const QWidget* button : std::initializer_list<const QWidget*>{back_, forward_, load_, browser_, close_}) {
    fixed += button->width();
    ++items;
  }
  fixed += (items - 1) * row->spacing();
  fixed += inField->contentsMargins().left() + inField->contentsMargins().right() + kPaneAddressRoom;
  if (agent) {
    auto* bar = static_cast<QHBoxLayout*>(agentBar_->layout());
    fixed += bar->contentsMargins().left() + bar->contentsMargins().right() + agentSymbol_->width() +
             2 * bar->spacing() + agentButton_->sizeHint().width();
  }
  const bool named = !page_->isWeb();
  if (named) fixed += inField->spacing();
  // What a text takes whole: a pixel past its advance, as the elision
  // measures the text on its own and would cut one given only its advance.
  auto whole = [](const QLabel* label) {
    return static_cast<int>(std::ceil(QFontMetricsF(label->font()).horizontalAdvance(label->text()))) + 1;
  };
  // The spare room goes in this order: the host's name tells which machine
  // the page is of, the agent's bar says its part by its symbol and Stop.
  int spare = std::max(0, toolbar_->width() - fixed);
  for (QLabel* text : {hostLabel_, agentText_, static_cast<QLabel*>(downloaded_)}) {
    if ((text == hostLabel_ && !named) || (text == agentText_ && !agent) || (text == downloaded_ && !note)) continue;
    const int want = text == downloaded_ ? std::min(whole(text), kPaneDownloadNoteWidth) : whole(text);
    int given = std::min(want, spare);
    if (given < kPaneNarrowestName) given = 0;
    spare -= given;
    text->setMaximumWidth(given);
    if (text == hostLabel_) hostLabel_->setVisible(given > 0);
  }
}

}  // namespace norvo::app_pages

#include "moc_page_pane.cpp"
