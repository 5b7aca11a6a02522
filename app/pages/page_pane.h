// The pane of a web page beside the shells: a toolbar (back, forward, stop
// or reload, the address field, the agent bar, the download note, Open in
// Browser, Close Page) above the page's own web view, with the problem view
// laid over the web view while the page cannot be shown.
//
// Everything that outlives the pane lives in the page; the pane keeps only
// the text being typed in the address field. The web view is the page's
// for its whole life: a rebuilt pane shows the same view, with what it
// loaded. Main thread only.
#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

#include "base/observable.h"
#include "app/pages/page_engine.h"
#include "desks/web_page.h"
#include "settings/app_choices.h"

class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVariantAnimation;

namespace norvo::app_pages {

// Holds the page's web view in a pane and moves the keyboard into or out
// of it. Remembers the focus request and the covered flag last applied, so
// only a change acts.
class PageWebViewHost : public QWidget {
  Q_OBJECT

 public:
  explicit PageWebViewHost(std::shared_ptr<desks::WebPage> page, QWidget* parent = nullptr);
  ~PageWebViewHost() override;

  // The page's widget; null while the page has no view that shows one.
  QWidget* view() const { return view_; }
  // Applies the pane's values: the page's focus hook, then the covered flag
  // (true takes the keyboard out of the web view, only when it is inside),
  // then the focus request (a new count puts the keyboard into the web view
  // on the next turn of the event loop).
  void apply(int focusRequest, bool covered, std::function<void()> tookFocus);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::shared_ptr<desks::WebPage> page_;
  QPointer<QWidget> view_;
  int focusRequest_ = 0;
  bool covered_ = false;
};

class PagePane : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> tookFocus;
    // The problem view's Try Again.
    std::function<void()> retry;
    std::function<void(const QUrl&)> openInBrowser;
    std::function<void()> close;
  };

  // `searchEngine` is read when an address is submitted.
  PagePane(std::shared_ptr<desks::WebPage> page, std::function<settings::SearchEngine()> searchEngine, Actions actions,
           QWidget* parent = nullptr);
  ~PagePane() override;

  desks::WebPage& page() const { return *page_; }
  void setFocusRequest(int request);
  void setCovered(bool covered);

  // The address a browser opens: the forward's local address while the
  // page is on its port's site, else the page's address; none without one.
  std::optional<QUrl> browserAddress() const;

  PageWebViewHost* host() const { return host_; }
  QToolButton* backButton() const { return back_; }
  QToolButton* forwardButton() const { return forward_; }
  // Stop Loading while the page loads, Reload after.
  QToolButton* loadButton() const { return load_; }
  QLabel* hostLabel() const { return hostLabel_; }
  QLineEdit* addressField() const { return address_; }
  QWidget* agentBar() const { return agentBar_; }
  // The agent bar's fade in or out: an ease-out of 0.2 s on Qt's animation
  // clock, which a test drives with setCurrentTime.
  QVariantAnimation* agentFade() const { return agentFade_; }
  QPushButton* agentButton() const { return agentButton_; }
  QLabel* downloadNote() const { return downloaded_; }
  QToolButton* browserButton() const { return browser_; }
  QToolButton* closeButton() const { return close_; }
  QWidget* problemView() const { return problem_; }
  QPushButton* retryButton() const { return retry_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* makeToolbar();
  QWidget* makeAddressField(QWidget* parent);
  QWidget* makeAgentBar(QWidget* parent);
  QWidget* makeProblemView();
  void recolour();
  void refresh();
  void refreshAgentBar();
  void fadeAgentBar(double from, double to);
  void showAddress(const std::string& address);
  void takeAddressRequest();
  void focusAddressSoon();
  void submit();
  void fitToolbar();

  std::shared_ptr<desks::WebPage> page_;
  std::function<settings::SearchEngine()> searchEngine_;
  Actions actions_;
  int focusRequest_ = 0;
  bool covered_ = false;
  // The address field's focus is asked for and not yet given.
  bool addressPending_ = false;
  // What the field last showed of the page, so only a change of the page's
  // address replaces the text.
  std::string shownAddress_;
  base::Observable::Subscription watch_;

  PageWebViewHost* host_ = nullptr;
  QWidget* toolbar_ = nullptr;
  QToolButton* back_ = nullptr;
  QToolButton* forward_ = nullptr;
  QToolButton* load_ = nullptr;
  QWidget* field_ = nullptr;
  QLabel* hostLabel_ = nullptr;
  QLineEdit* address_ = nullptr;
  QWidget* agentBar_ = nullptr;
  QLabel* agentSymbol_ = nullptr;
  QLabel* agentText_ = nullptr;
  QPushButton* agentButton_ = nullptr;
  QGraphicsOpacityEffect* agentOpacity_ = nullptr;
  QVariantAnimation* agentFade_ = nullptr;
  // The form the bar shows or fades out with: none, an agent's, stopped.
  enum class AgentForm { kNone, kAgent, kStopped };
  AgentForm agentForm_ = AgentForm::kNone;
  QLabel* downloaded_ = nullptr;
  QToolButton* browser_ = nullptr;
  QToolButton* close_ = nullptr;
  QWidget* problem_ = nullptr;
  QLabel* problemSymbol_ = nullptr;
  QLabel* problemName_ = nullptr;
  QLabel* problemText_ = nullptr;
  QPushButton* retry_ = nullptr;
};

// The problem view's name of a page: an address page's host, or the
// host's name, a blank, ":" and the port.
std::string problemName(const desks::WebPage& page);

}  // namespace norvo::app_pages
