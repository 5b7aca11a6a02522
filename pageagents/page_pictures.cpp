// The commands the app carries out itself rather than the page's agent
// script: a picture of the page or of one element, the kept console lines,
// and waiting for the page's address.
#include <fmt/format.h>

#include <time.h>

#include <algorithm>
#include <cmath>

#include "pageagents/page_agents.h"

namespace norvo::pageagents {

namespace {

// A missing name and a value of another kind both give false, so after a true answer get<double>()
// cannot throw a type error.
bool isNumber(const nlohmann::json& object, std::string_view name) {
  auto it = object.find(name);
  return it != object.end() && it->is_number();
}

}  // namespace

Task<PageAgents::Done> PageAgents::screenshot(std::shared_ptr<WebPage> page, Arguments arguments) {
  const auto view = page->webView();
  const desks::PageWebView::Rect bounds = view ? view->bounds() : desks::PageWebView::Rect{};
  const std::string label = page->place();
  // Stays empty when no target is given; the picture is then of the view, at the width of its
  // bounds.
  std::optional<desks::PageWebView::Rect> rect;
  double width = bounds.width, height = bounds.height;
  std::string subject = label;
  if (arguments.contains("target")) {
    const nlohmann::json result = co_await runAgent("rect", arguments, page);
    const auto found = result.find("rect");
    // A page that navigated during the call also ends here, because runAgent then answers with
    // text and no `rect`.
    if (found == result.end() || !found->is_object() || !isNumber(*found, "x") || !isNumber(*found, "y") ||
        !isNumber(*found, "width") || !isNumber(*found, "height"))
      throw PageCommandError("The element's place on the page could not be read.");
    const double x = (*found)["x"].get<double>(), y = (*found)["y"].get<double>();
    // The element is cut to the visible part of the view. In a view 800 wide, x = -20 and width
    // 100 give left 0 and right 80, so the picture is 80 wide. With x = 900 and width 50, right
    // becomes 800, less than left, and the element is refused as outside.
    const double left = std::max(x, 0.0), top = std::max(y, 0.0);
    const double right = std::min(x + (*found)["width"].get<double>(), bounds.width);
    const double bottom = std::min(y + (*found)["height"].get<double>(), bounds.height);
    if (right <= left || bottom <= top) throw PageCommandError("The element is outside the page's view.");
    rect = desks::PageWebView::Rect{left, top, right - left, bottom - top};
    width = rect->width;
    height = rect->height;
    if (auto name = result.find("name"); name != result.end() && name->is_string())
      subject = name->get<std::string>() + " on " + label;
  }
  // Must stay ahead of the snapshot, which calls through `view`. It also refuses an element of
  // which less than one unit is visible in either direction.
  if (width < 1 || height < 1 || !view)
    throw PageCommandError("The page is not on screen now, so it has no picture.");
  auto picture = co_await snapshotCall(*queue_, view, rect, width);
  if (!picture) throw ScriptError(picture.error());
  if (picture->empty()) throw PageCommandError("The picture could not be made.");
  // The casts drop fractions, so a width of 80.9 is shown as 80. The subject can hold a name that
  // came from the page, hence the address replacement.
  std::string text = fmt::format("{}, {}\u00d7{}", hostAddresses(subject, *page), static_cast<long long>(width),
                                 static_cast<long long>(height));
  co_return Done{std::move(text), std::move(*picture), page};
}

std::string PageAgents::consoleText(const desks::PageConsole& lines) {
  if (lines.empty()) return "The page has logged nothing.";
  std::string text;
  for (const auto& line : lines) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(line.time);
    std::tm local{};
    localtime_r(&seconds, &local);
    // Cut and then padded to one width, so that the messages line up whatever the level's name.
    std::string level = line.level.substr(0, kLevelWidth);
    level.resize(kLevelWidth, ' ');
    if (!text.empty()) text += '\n';
    text += fmt::format("{:02}:{:02}:{:02} {} {}", local.tm_hour, local.tm_min, local.tm_sec, level, line.text);
    if (!line.source.empty()) text += "  (" + line.source + ")";
  }
  return text;
}

Task<void> PageAgents::waitForAddress(Arguments arguments, std::shared_ptr<WebPage> page) {
  const auto url = arguments.find("url");
  // A missing `url` leaves the pattern empty, and every address contains that: the wait ends at
  // the first look, or with `gone` only by the time-out.
  const std::string pattern = url != arguments.end() && url->is_string() ? url->get<std::string>() : std::string();
  const auto gone = arguments.find("gone");
  const bool waitsToGo = gone != arguments.end() && gone->is_boolean() && gone->get<bool>();
  long long timeoutMs = kDefaultWaitMs;
  if (auto given = arguments.find("timeoutMs"); given != arguments.end() && given->is_number()) {
    // The inner clamp comes before the cast because converting a double beyond the range of long
    // long is undefined. So -5 gives 0, positive infinity gives the longest wait, and NaN gives 0
    // since it is not greater than 0.
    const double ms = given->get<double>();
    // A negative time-out counts as none, as the asker's own clamp has it.
    timeoutMs = std::isfinite(ms) ? std::clamp(static_cast<long long>(std::clamp(ms, -1e12, 1e12)), 0LL,
                                               static_cast<long long>(kLongestWaitMs))
                                  : (ms > 0 ? kLongestWaitMs : 0);
  }
  const auto deadline = now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Built from the page's own port, not its local one, so patterns match the address the asker
    // knows.
    const std::string address = fmt::format("http://localhost:{}{}", page->port(), page->path());
    const bool found = address.find(pattern) != std::string::npos;
    // Ends the wait when the pattern is present and awaited, or absent and meant to go.
    if (found != waitsToGo) {
      co_await settle(page);
      co_return;
    }
    if (now() >= deadline)
      throw PageCommandError(fmt::format("Waited {} s: the address is {}.", timeoutMs / 1000, page->place()));
    co_await Sleep{*queue_, kWaitPoll};
  }
}

}  // namespace norvo::pageagents
