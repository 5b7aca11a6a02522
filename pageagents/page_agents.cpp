/*
 * Carries a page command from the session's hook to its reply: receive starts a task, answer wraps
 * run and turns exceptions into error text, and run checks the shell, its host and the page before
 * carryOut acts. Choosing and admitting a page share lastUsed_, which admit writes and pageFor and
 * listPages read. admit also keeps a cancel flag for each page in quieting_, so that a new command
 * puts off the clearing of the agent's name. Desk, window, terminal and page are held by shared
 * pointers, because other work runs on the queue during each wait.
 */
#include "pageagents/page_agents.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/json.h"
#include "desks/pane_id.h"

namespace norvo::pageagents {

namespace {

constexpr std::string_view kPortHint = "http://localhost:PORT/";

// The desk that shows the terminal, held for the whole command.
std::shared_ptr<desks::WindowTab> heldDesk(desks::WindowModel& window, const desks::WindowTab* desk) {
  // The raw pointer that place gives owns nothing, so the owning pointer is looked up in the
  // window's own list. Null means the window lists the desk no longer, and run then refuses the
  // command.
  for (const auto& tab : window.tabs())
    if (tab.get() == desk) return tab;
  return nullptr;
}

// A member of the arguments when it is of the JSON type asked for.
const nlohmann::json* member(const Arguments& arguments, std::string_view name) {
  // The result points into arguments and holds only while they live unchanged. Checking the type
  // is left to the caller.
  auto it = arguments.find(name);
  return it == arguments.end() ? nullptr : &*it;
}
// A missing member and one of another type look alike to the caller: {"url": 3000} gives an empty
// string, as {} does.
std::string textArgument(const Arguments& arguments, std::string_view name) {
  const auto* value = member(arguments, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// The core bounds what it passes on; the depth limit holds here too, as
// the arguments are copied and dumped into the page's scripts.
Arguments parsedArguments(const std::string& text) {
  auto parsed = base::parseJson(text);
  // Broken JSON and values such as [1] or null become an empty object, so the later lookups can
  // rely on having one.
  return parsed && parsed->is_object() ? std::move(*parsed) : Arguments::object();
}

std::string lower(std::string text) {
  // tolower is defined for unsigned char values and EOF; a byte above 127 in a signed char would
  // reach it as a negative number without the inner cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::shared_ptr<PageAgents> PageAgents::make(const std::shared_ptr<session::TerminalSession>& session,
                                             connect::ConnectModel& connect,
                                             std::shared_ptr<platform::MainQueue> queue) {
  auto agents = std::make_shared<PageAgents>(connect, std::move(queue));
  // The session owns this hook, so a strong pointer to the session in it would be a cycle. The
  // handler is held weakly too: once its owner lets go, commands are dropped here without a reply.
  session->onPageCommand = [weak = std::weak_ptr(agents),
                            weakSession = std::weak_ptr(session)](const cv1::PageCommand& command) {
    if (auto agents = weak.lock()) agents->receive(command, weakSession);
  };
  return agents;
}

PageAgents::PageAgents(connect::ConnectModel& connect, std::shared_ptr<platform::MainQueue> queue)
    : connect_(connect), queue_(std::move(queue)) {}

void PageAgents::receive(const cv1::PageCommand& command, std::weak_ptr<session::TerminalSession> session) {
  // answer takes the command by value, so its coroutine has a copy that outlasts the reference
  // passed in here.
  Task<void>::start(answer(command, std::move(session)), *queue_);
}

Task<void> PageAgents::answer(cv1::PageCommand command, std::weak_ptr<session::TerminalSession> session) {
  const auto self = shared_from_this();  // the handler lives while it answers
  cv1::PageReply reply;
  reply.set_id(command.id());
  try {
    Done done = co_await run(command);
    reply.set_text(done.text);
    if (done.image) reply.set_image(*done.image);
    // Read after run has finished, so the state describes the page where the command left it, for
    // instance after a redirect.
    if (done.page) *reply.mutable_page() = pageState(*done.page);
  } catch (const PageCommandError& refusal) {
    // This handler must stand before the one for std::exception, which would also match. The reply
    // is emptied because it may be partly filled already, and the id is set again so that the
    // asker can match it.
    reply = {};
    reply.set_id(command.id());
    reply.set_error(refusal.message());
  } catch (const std::exception& error) {
    reply = {};
    reply.set_id(command.id());
    reply.set_error(errorText(error));
  }
  // The session is held weakly until this point, so a long wait does not keep it alive; if it is
  // gone, the reply is dropped.
  if (auto held = session.lock()) held->sendPageReply(reply);
}

Task<PageAgents::Done> PageAgents::run(cv1::PageCommand command) {
  const auto placed = place(command.terminal_id());
  std::shared_ptr<desks::WindowModel> window;
  std::shared_ptr<desks::WindowTab> desk;
  session::TerminalHandle* terminal = nullptr;
  if (placed && placed->first != nullptr && placed->second != nullptr) {
    window = placed->first->shared_from_this();
    desk = heldDesk(*window, placed->second);
    if (desk) terminal = desk->handle(command.terminal_id());
  }
  if (terminal == nullptr) throw PageCommandError("Tovrel has this shell open no more.");
  const auto held = desk->handles().at(command.terminal_id());  // the terminal lives while the command runs

  const std::string hostKey = desks::destinationKey(held->destination());
  // A shell without a destination skips the check, whatever the set holds. The check stands before
  // the word is looked at, so listing pages is refused as well.
  if (held->destination() && connect_.agentPagesOff().contains(hostKey))
    throw PageCommandError("Agents on " + held->hostLabel() + " may not use pages on This computer: its user " +
                           "turned that off in Tovrel (the host's menu, Let Agents Use Pages).");
  const Arguments arguments = parsedArguments(command.args());
  const std::string agent = agentName(*held);
  const std::string& word = command.command();

  // Listing admits no page: it sets no agent name, leaves the last used page as it is and works
  // with no page open.
  if (word == "pages") co_return Done{listPages(pagesBeside(*desk, hostKey), *desk), std::nullopt, nullptr};
  if (word == "open") {
    const auto local = desks::LocalPage::of(textArgument(arguments, "url"));
    if (!local)
      throw PageCommandError("Only a page of the shell's own machine opens beside it: http://localhost:PORT/path.");
    auto page = window->openPage(local->port, local->path, *held, *desk, false, false);
    co_await waitForLoad(page, kOpenTimeout);
    // Comes after the wait so that it judges the address at which the load ended and the user's
    // stop as it stands then.
    admit(page, agent, *desk);
    co_return Done{"Opened " + page->place() + " beside the shell" + titleNote(*page), std::nullopt, page};
  }
  // The page is chosen and admitted before the word is checked, so an unknown word with no page
  // open gets the refusal about the missing page.
  auto page = pageFor(command.port(), *desk, hostKey);
  admit(page, agent, *desk);
  co_return co_await carryOut(word, arguments, page, *window);
}

// word and window are references used across waits. They stay valid because run awaits this task,
// and its frame owns both the command and the window pointer.
Task<PageAgents::Done> PageAgents::carryOut(const std::string& word, Arguments arguments,
                                            std::shared_ptr<WebPage> page, desks::WindowModel& window) {
  if (word == "goto") {
    co_await goTo(textArgument(arguments, "url"), page);
    co_return Done{"Went to " + page->place() + titleNote(*page), std::nullopt, page};
  }
  if (word == "back" || word == "forward") {
    const bool back = word == "back";
    if (!(back ? page->canGoBack() : page->canGoForward()))
      throw PageCommandError("The page has nothing to go " + word + " to.");
    if (auto view = page->webView()) back ? view->goBack() : view->goForward();
    // Settling first lets place and the title note below describe the page arrived at.
    co_await settle(page);
    co_return Done{"Went " + word + " to " + page->place() + titleNote(*page), std::nullopt, page};
  }
  if (word == "reload") {
    page->reload();
    co_await settle(page);
    co_return Done{"Reloaded " + page->place() + titleNote(*page), std::nullopt, page};
  }
  if (word == "close") {
    // Taken before the pane closes, as the reply names the page but carries no state of it.
    const std::string label = page->place();
    window.closePane(desks::PaneID::page(page->id()), false);
    co_return Done{"Closed " + label + ".", std::nullopt, nullptr};
  }
  if (word == "eval") {
    std::string result = co_await eval(textArgument(arguments, "script"), page);
    co_return Done{hostAddresses(std::move(result), *page), std::nullopt, page};
  }
  if (word == "screenshot") co_return co_await screenshot(page, arguments);
  if (word == "console") {
    std::string text = consoleText(page->console());
    // The text was taken above, so the reply still shows the lines cleared here. Only a JSON true
    // clears; the string "yes" does not.
    if (const auto* clear = member(arguments, "clear"); clear != nullptr && clear->is_boolean() && clear->get<bool>())
      page->clearConsole();
    co_return Done{std::move(text), std::nullopt, page};
  }
  // Just a wait on the address alone is answered here. With text or a selector beside it, the
  // whole wait, url included, goes to the page's script.
  if (word == "wait" && arguments.contains("url") && !arguments.contains("text") && !arguments.contains("selector")) {
    co_await waitForAddress(arguments, page);
    co_return Done{"The address is " + page->place(), std::nullopt, page};
  }
  // Built from the page's own port, not from the view's address, which may have a different local
  // port.
  if (word == "get" && textArgument(arguments, "what") == "url")
    co_return Done{fmt::format("http://localhost:{}{}", page->port(), page->path()), std::nullopt, page};
  if (std::find(kAgentWords.begin(), kAgentWords.end(), word) == kAgentWords.end())
    throw PageCommandError("\"" + word + "\" is not a page command.");

  const nlohmann::json result = co_await runAgent(word, arguments, page);
  const bool looks = word == "snapshot" || word == "wait" || word == "get" || word == "rect";
  // A click or a key press can start a navigation, so the answer waits for it; the words that look
  // change nothing that needs settling.
  if (!looks) co_await settle(page);
  std::string text;
  if (auto it = result.find("text"); it != result.end() && it->is_string()) text = it->get<std::string>();
  text = hostAddresses(std::move(text), *page);
  if (word == "snapshot") text = "Page " + page->place() + titleNote(*page) + "\n" + text;
  co_return Done{std::move(text), std::nullopt, page};
}

std::vector<std::shared_ptr<WebPage>> PageAgents::pagesBeside(const desks::WindowTab& desk,
                                                              const std::string& hostKey) const {
  std::vector<std::shared_ptr<WebPage>> beside;  // the map keeps them by id, smallest first
  // Shells of several hosts can share a desk, and each gets the pages of its own host. Web pages
  // belong to none of them.
  for (const auto& [id, page] : desk.tab().pages())
    if (page && !page->isWeb() && desks::destinationKey(page->destination()) == hostKey) beside.push_back(page);
  return beside;
}

std::shared_ptr<WebPage> PageAgents::pageFor(std::uint32_t port, const desks::WindowTab& desk,
                                             const std::string& hostKey) const {
  const auto pages = pagesBeside(desk, hostKey);
  // Port 0 means that none was named. A named port is strict: without a match the command fails
  // and does not fall back to the last used page. Of two pages with the same port, the one with
  // the smaller id is taken.
  if (port != 0) {
    for (const auto& page : pages)
      if (page->port() == port) return page;
    throw PageCommandError(fmt::format(
        "No page of port {0} is open beside this shell: open it with open http://localhost:{0}/.", port));
  }
  // Searches the pages beside the shell alone, so a remembered id whose page has closed or belongs
  // to another host gives null and the next rule is tried.
  const auto withID = [&](std::uint64_t id) -> std::shared_ptr<WebPage> {
    for (const auto& page : pages)
      if (page->id() == id) return page;
    return nullptr;
  };
  if (auto last = lastUsed_.find(desk.id()); last != lastUsed_.end())
    if (auto page = withID(last->second)) return page;
  if (const desks::PaneID focus = desk.tab().focus(); focus.isPage())
    if (auto page = withID(focus.number)) return page;
  if (pages.size() == 1) return pages.front();
  if (pages.empty()) throw PageCommandError("No page is open beside this shell: open one with open " + std::string(kPortHint) + ".");
  std::string ports;
  for (const auto& page : pages) ports += (ports.empty() ? "" : ", ") + std::to_string(page->port());
  throw PageCommandError(fmt::format("{} pages are open beside this shell, of ports {}: name one by its port.",
                                     pages.size(), ports));
}

void PageAgents::admit(const std::shared_ptr<WebPage>& page, const std::string& agentName,
                       const desks::WindowTab& desk) {
  if (page->agentsStopped())
    throw PageCommandError("The user stopped agents on " + page->place() + " in Tovrel (its bar's Stop). Ask them " +
                           "to let agents back, there, before using it again.");
  if (!page->onOwnPort())
    throw PageCommandError(fmt::format(
        "The page of port {0} is at another site now ({1}): agents use the pages of their host's ports only. "
        "Ask the user to go back to http://localhost:{0}/ there.",
        page->port(), page->place()));
  // From here on state changes, after both refusals, so a refused command neither becomes the last
  // used page nor shows an agent's name.
  lastUsed_[desk.id()] = page->id();
  page->setAgentUsed(true);
  page->setAgent(agentName);
  // The earlier task shares this flag and will do nothing when it fires. With commands admitted at
  // 0 s and 5 s, the task due at 10 s is void and the name clears at 15 s.
  if (auto running = quieting_.find(page->id()); running != quieting_.end()) *running->second = true;
  auto cancelled = std::make_shared<bool>(false);
  quieting_[page->id()] = cancelled;
  // The weak pointer keeps this pending task from holding a closed page alive. The name alone is
  // cleared; the mark that an agent used the page stays.
  queue_->postAfter(kQuieting, [cancelled, weak = std::weak_ptr(page)] {
    if (*cancelled) return;
    if (auto page = weak.lock()) page->setAgent("");
  });
}

std::string PageAgents::listPages(const std::vector<std::shared_ptr<WebPage>>& pages,
                                  const desks::WindowTab& desk) const {
  if (pages.empty()) return "No page is open beside this shell. Open one: open " + std::string(kPortHint);
  const auto last = lastUsed_.find(desk.id());
  std::string list;
  for (const auto& page : pages) {
    if (!list.empty()) list += '\n';
    list += fmt::format("- http://localhost:{}{}{}", page->port(), page->path(), titleNote(*page));
    if (last != lastUsed_.end() && last->second == page->id()) list += " (last used)";
  }
  return list;
}

cv1::PageState PageAgents::pageState(const WebPage& page) {
  cv1::PageState state;
  state.set_port(page.port());
  state.set_path(page.path());
  const auto view = page.webView();
  state.set_title(view && !view->title().empty() ? view->title() : page.title());
  state.set_host(page.hostName());
  return state;
}

std::string PageAgents::titleNote(const WebPage& page) {
  const auto view = page.webView();
  const std::string title = view && !view->title().empty() ? view->title() : page.title();
  // An untitled page gives an empty string, so callers can append the note without asking.
  return title.empty() ? std::string() : " \u2014 \"" + title + "\"";
}

std::string PageAgents::agentName(const session::TerminalHandle& terminal) {
  // Substrings are matched, so a path or an interpreter in front does no harm: "node
  // /usr/bin/codex" gives Codex. The first match wins.
  const std::string program = lower(terminal.info().program());
  if (program.find("claude") != std::string::npos) return "Claude Code";
  if (program.find("codex") != std::string::npos) return "Codex";
  if (program.find("gemini") != std::string::npos) return "Gemini CLI";
  if (program.find("opencode") != std::string::npos) return "opencode";
  return "An agent";
}

std::string PageAgents::errorText(const std::exception& error) {
  std::string text = error.what();
  // Cuts the seven characters of "Error: " from script failures: "Error: boom" becomes "boom",
  // while "TypeError: ..." does not start with them and stays whole.
  if (dynamic_cast<const ScriptError*>(&error) != nullptr && text.starts_with("Error: ")) text.erase(0, 7);
  return text;
}

}  // namespace norvo::pageagents
