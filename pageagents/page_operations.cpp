// What a page command does on the page itself: waiting for loads, letting
// the page settle after an action, going to a path, evaluating JavaScript,
// handing words to the page's agent script, and putting the host's own
// addresses back into what the page answers.
#include <fmt/format.h>

#include "pageagents/page_agents.h"

namespace norvo::pageagents {

using World = desks::PageWebView::World;

namespace {

// The search resumes after the text just put in, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: an empty needle is found at every position and the loop would
// never end.
std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

// Turns the value into text in the page: JSON with one blank of indentation,
// else its string form; undefined as such.
constexpr std::string_view kValueEnding =
    "if (__value === undefined) return \"undefined\";\n"
    "try { const __json = JSON.stringify(__value, null, 1); if (__json !== undefined) return __json; } catch (e) {}\n"
    "return String(__value);";

}  // namespace

// Outside the coroutines: g++ 12 objects to a lambda kept in a coroutine frame.
Completion<desks::PageWebView::ScriptResult> scriptCall(platform::MainQueue& queue,
                                                        std::shared_ptr<desks::PageWebView> view, std::string body,
                                                        nlohmann::json arguments, World world) {
  // The closure owns the view, body and arguments, so it depends on none of the caller's locals
  // when it runs.
  return {queue, [view, body = std::move(body), arguments = std::move(arguments), world](auto done) {
            view->callScript(body, arguments, world, std::move(done));
          }};
}

Completion<desks::PageWebView::Snapshot> snapshotCall(platform::MainQueue& queue,
                                                      std::shared_ptr<desks::PageWebView> view,
                                                      std::optional<desks::PageWebView::Rect> rect, double width) {
  return {queue, [view, rect, width](auto done) { view->snapshot(rect, width, std::move(done)); }};
}

// The parentheses after `return` let only an expression parse, and eval relies on the failure to
// tell statements apart. The line breaks around the script keep a trailing `//` comment from
// swallowing the closing bracket: `1 + 1 // sum` still gives "2". A promise is awaited before its
// value becomes text.
std::string PageAgents::expressionForm(const std::string& script) {
  return "const __value = await (async () => { return (\n" + script + "\n); })();\n" + std::string(kValueEnding);
}

// Here the value is only what the script itself returns: `const a = 2; return a * 3` gives "6",
// and the same script without `return` gives "undefined".
std::string PageAgents::statementForm(const std::string& script) {
  return "const __value = await (async () => {\n" + script + "\n})();\n" + std::string(kValueEnding);
}

// The answer is wrapped in `done` so that a missing agent comes back as a null there instead of as
// a script error. This call leaves out the agent script, so the usual case stays small. `command`
// and `args` are the keys of the arguments runAgent passes.
std::string PageAgents::firstAgentCall() {
  return "const agent = globalThis.__norvoAgent;\n"
         "return agent ? { done: await agent.run(command, args) } : { done: null };";
}

// Carries the whole agent script, but the check in the page runs it only when no agent is there.
// An agent already installed is kept and simply asked again.
std::string PageAgents::secondAgentCall() const {
  return "if (!globalThis.__norvoAgent) {\n" + agentScript + "\n}\nreturn await globalThis.__norvoAgent.run(command, args);";
}

// Both a page without a view and a failed script end as ScriptError, which lets runAgent handle
// them in one place. The local `view` keeps the view alive across the await.
Task<nlohmann::json> PageAgents::call(std::shared_ptr<WebPage> page, std::string body, nlohmann::json arguments,
                                      World world) {
  auto view = page->webView();
  if (!view) throw ScriptError("The page is not shown, so nothing runs in it.");
  auto result = co_await scriptCall(*queue_, view, std::move(body), std::move(arguments), world);
  if (!result) throw ScriptError(result.error());
  co_return std::move(*result);
}

Task<void> PageAgents::waitForLoad(std::shared_ptr<WebPage> page, Clock::duration timeout) {
  const auto deadline = now() + timeout;
  for (;;) {
    // Fetched anew on every round, so a view set during the sleep is noticed.
    const auto view = page->webView();
    // A page with a destination also needs its local port, which is 0 until known. A view without
    // an address counts as not loaded, though it is not loading either.
    const bool loaded = (page->destination() ? page->localPort() != 0 : true) && view && view->url() &&
                        !view->isLoading();
    // A problem ends the wait at once and wins over a loaded view.
    if (loaded || !page->problem().empty()) {
      if (!page->problem().empty()) throw PageCommandError(page->place() + " did not load: " + page->problem());
      co_return;
    }
    // Checked after the look at the page, so even a time-out of zero looks once.
    if (now() >= deadline)
      throw PageCommandError(fmt::format("{} is still loading after {} seconds.", page->place(),
                                         std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    co_await Sleep{*queue_, kLoadLook};
  }
}

Task<void> PageAgents::settle(std::shared_ptr<WebPage> page) {
  // The pause comes first because an action's navigation may not have begun yet; asked at once,
  // isLoading() could still be false and the wait would be skipped.
  co_await Sleep{*queue_, kSettlePause};
  const auto view = page->webView();
  if (!view || !view->isLoading()) co_return;
  try {
    co_await waitForLoad(page, kSettleTimeout);
  } catch (const PageCommandError&) {
    // The command goes on and reports what the page shows.
  }
}

Task<void> PageAgents::goTo(std::string address, std::shared_ptr<WebPage> page) {
  std::string path;
  if (address.starts_with("/")) {
    path = address;
  } else if (const auto local = desks::LocalPage::of(address)) {
    // Only the path is kept from a full address, so another port has to be refused here; otherwise
    // the same path would silently open on this page's port.
    if (local->port != page->port())
      throw PageCommandError(fmt::format("That is port {}, and this page is of port {}: open it with open.",
                                         local->port, page->port()));
    path = local->path;
  } else {
    throw PageCommandError(fmt::format(
        "goto takes a path (/settings) or an address of the page's port (http://localhost:{}/settings).",
        page->port()));
  }
  page->setPath(path);
  page->load();
  co_await waitForLoad(page, kOpenTimeout);
}

Task<std::string> PageAgents::eval(std::string script, std::shared_ptr<WebPage> page) {
  if (blank(script)) throw PageCommandError("eval needs JavaScript to run.");
  nlohmann::json value;
  // The retry is only noted in the handler and made after it, because C++ allows no co_await
  // inside a catch block.
  bool statements = false;
  try {
    value = co_await call(page, expressionForm(script), nlohmann::json::object(), World::kPage);
  } catch (const ScriptError& error) {
    if (errorText(error).find("SyntaxError") == std::string::npos) throw;
    statements = true;
  }
  // A script of statements is no expression: run it as a function's body.
  if (statements) value = co_await call(page, statementForm(script), nlohmann::json::object(), World::kPage);
  // Both script forms end by turning the value into text, so a string is the normal answer and any
  // other kind becomes empty text. A JavaScript string arrives as JSON, with its quotes.
  co_return value.is_string() ? value.get<std::string>() : std::string();
}

Task<nlohmann::json> PageAgents::runAgent(std::string word, Arguments arguments, std::shared_ptr<WebPage> page) {
  const nlohmann::json callArguments = {{"command", word}, {"args", arguments}};
  const auto view = page->webView();
  // Remembered before the call, since a navigation can make the running script fail; comparing
  // addresses afterwards tells that apart from a real error.
  const std::optional<std::string> before = view ? view->url() : std::nullopt;
  nlohmann::json result = nlohmann::json::object();
  bool failed = false;
  std::string message;
  try {
    const nlohmann::json first = co_await call(page, firstAgentCall(), callArguments, World::kAgent);
    if (first.is_object() && first.contains("done") && first["done"].is_object()) {
      result = first["done"];
    } else {
      // No agent in the page yet, or an answer that is no object: install it
      // when missing and ask once more.
      const nlohmann::json second = co_await call(page, secondAgentCall(), callArguments, World::kAgent);
      if (second.is_object()) result = second;
    }
  } catch (const ScriptError& error) {
    failed = true;
    message = error.what();
  }
  if (!failed) co_return result;
  const auto after = page->webView();
  // A failed call counts as a navigation when the view is loading or its address differs from the
  // one before. With the view gone, or still at the same address, the script's error goes to the
  // caller.
  const bool navigated = after && (after->isLoading() || after->url() != before);
  if (!navigated) throw ScriptError(message);
  co_await settle(page);
  // This answer holds only `text`, so a caller that needs other fields, as screenshot needs
  // `rect`, must cope with their absence.
  co_return nlohmann::json{{"text", "The page navigated, to " + page->place() + ": take a snapshot of it."}};
}

std::string PageAgents::hostAddresses(std::string text, const WebPage& page) {
  if (!page.destination() || page.localPort() == 0 || page.localPort() == page.port()) return text;
  text = replacedAll(std::move(text), fmt::format("http://127.0.0.1:{}", page.localPort()),
                     fmt::format("http://localhost:{}", page.port()));
  return replacedAll(std::move(text), fmt::format("127.0.0.1:{}", page.localPort()),
                     fmt::format("localhost:{}", page.port()));
}

}  // namespace norvo::pageagents
