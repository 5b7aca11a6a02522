// What a web page and the page commands need of the view that shows it:
// where it is, loading, its history, scripts run in it and pictures of it.
// The app's web engine view implements it; tests script a stand-in.
//
// Every call is made on the main thread; the completions of `callScript`
// and `snapshot` come later on the main thread, never inside the call.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace norvo::desks {

class PageWebView {
 public:
  // Where a script runs: among the page's own scripts, or in the world of
  // the app's agent script ("norvo-agent"), which the page cannot see.
  enum class World { kPage, kAgent };
  struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
  };
  // A script's value as JSON (undefined is null), or the message of the
  // exception it threw.
  using ScriptResult = std::expected<nlohmann::json, std::string>;
  // PNG bytes, or why there is no picture.
  using Snapshot = std::expected<std::string, std::string>;

  virtual ~PageWebView() = default;

  // The address shown now; none before the first load.
  virtual std::optional<std::string> url() const = 0;
  virtual std::string title() const = 0;
  virtual bool isLoading() const = 0;
  // The visible area's size in points.
  virtual Rect bounds() const = 0;
  virtual void goBack() = 0;
  virtual void goForward() = 0;
  virtual void reload() = 0;
  // Loads `address` in the main frame, as a request of the protocol's
  // default cache policy; `stop` ends what loads.
  virtual void load(const std::string& address) = 0;
  virtual void stop() = 0;
  // Runs `body` as the body of an async function in the main frame, with
  // each member of `arguments` (an object) as a local variable of its name.
  virtual void callScript(const std::string& body, const nlohmann::json& arguments, World world,
                          std::function<void(ScriptResult)> done) = 0;
  // A picture of `rect` (none: the whole visible area), `width` points wide,
  // taken after the screen's pending updates.
  virtual void snapshot(std::optional<Rect> rect, double width, std::function<void(Snapshot)> done) = 0;
};

}  // namespace norvo::desks
