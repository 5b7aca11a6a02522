// norvo itself under Xvfb with the real core and keepers: in a kept shell,
// the real `tovrel-keeper page` and `tovrel-keeper mcp` drive a page that
// opens beside the shell in its page pane, on fixture pages served by
// `python3 -m http.server` (a form, a list whose link navigates, a page that
// logs and throws). Each answer is read off the shell's screen. OpenGL
// comes into the app only with the first page, which the X server then
// shows drawn.
#include <gtest/gtest.h>

#include <QImage>
#include <QJsonDocument>
#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "app/pages/testing/pages_server.h"
#include "app/windows/testing/norvo_run.h"

namespace norvo::app_windows {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

class PageRoadE2E : public testing::NorvoIntegration {
 protected:
  // The first desk's shell screen.
  std::string shellScreen() const {
    const auto now = desks();
    return now.empty() || now[0].empty() ? std::string() : now[0][0].screen;
  }
  // Runs `$K <words>` on a cleared screen; true once the screen shows `answer`.
  bool answered(const std::string& words, const std::string& answer) {
    type("clear; $K " + words);
    return eventually([&] { return shellScreen().find(answer) != std::string::npos; }, std::chrono::seconds(40));
  }
  // A page's log reaches the app on its own channel, which may come after
  // the load that ran the script: the agent asks again, as a user would.
  bool answeredOnceLogged(const std::string& words, const std::string& answer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < deadline) {
      type("clear; $K " + words);
      if (eventually([&] { return shellScreen().find(answer) != std::string::npos; }, std::chrono::seconds(4)))
        return true;
    }
    return false;
  }
  std::string dumped() const { return shellScreen() + "\n" + errors(); }
  // The libraries of the OpenGL stack the app has mapped: Qt's GLX
  // integration, Mesa's drivers and the LLVM they draw with.
  std::string glMapped() const {
    std::ifstream maps("/proc/" + std::to_string(norvo_->pid()) + "/maps");
    std::string found;
    for (std::string line; std::getline(maps, line);)
      for (const char* part : {"glx-integration", "egl-integration", "_dri.so", "libLLVM"})
        if (line.find(part) != std::string::npos && found.find(part) == std::string::npos) found += part + std::string(" ");
    return found;
  }
  // How many pixels of the X screen are `colour`, as the server shows them.
  int pixelsOnScreen(QRgb colour) {
    const fs::path shot = root_.path() / "screen.png";
    runOnDisplay({"import", "-window", "root", shot.string()});
    QImage screen;
    if (!screen.load(QString::fromStdString(shot.string()))) return -1;
    screen = screen.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < screen.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
      for (int x = 0; x < screen.width(); ++x) n += (row[x] & 0xFFFFFF) == (colour & 0xFFFFFF);
    }
    return n;
  }
  // Runs `argv` on the test's X display, to its end.
  void runOnDisplay(const std::vector<std::string>& argv) {
    Child c(argv, environment());
    ASSERT_EQ(c.wait(), 0) << argv.front();
  }
};

TEST_F(PageRoadE2E, AKeptShellsAgentDrivesTheRealPageBesideIt) {
  app_pages::testing::allowEngineInTests();
  const auto& server = app_pages::testing::PagesServer::shared();
  ASSERT_NE(server.port(), 0) << "python3 -m http.server did not start";
  server.write("form.html",
               "<title>Form</title><body style='background:#1e90ff'><h1>Sign up</h1><form onsubmit=\"event.preventDefault();"
               "document.getElementById('out').textContent='sent '+this.who.value\">"
               "<label>Name <input name=who></label>"
               "<select id=colour><option value=r>Red</option><option value=g>Green</option></select>"
               "<label><input type=checkbox id=sub> Subscribe</label>"
               "<button type=button onclick=\"document.getElementById('out').textContent="
               "[who.value, colour.value, sub.checked].join(' ')\">Send</button></form>"
               "<p id=out data-state=idle>nothing yet</p>");
  server.write("list.html", "<title>List</title><ul><li>Apple</li><li>Pear</li></ul><a id=next href='/next.html'>Next</a>");
  server.write("next.html", "<title>Next</title><p>Arrived");
  server.write("logs.html", "<title>Logs</title><script>console.log('hello from the page');"
                            "setTimeout(() => { throw new Error('boom') }, 0)</script>");
  const std::string port = std::to_string(server.port());

  start({"QTWEBENGINE_DISABLE_SANDBOX=1"});
  focusWindow();
  keys({"key", "ctrl+alt+shift+t"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$"}}); })) << errors();
  type("K=" NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper");
  EXPECT_EQ(glMapped(), "") << "a session without pages loads no OpenGL";

  ASSERT_TRUE(answered("page open http://localhost:" + port + "/form.html", "Opened This computer :" + port))
      << dumped();
  // The page's own background on the screen, not only in the engine's picture.
  EXPECT_TRUE(eventually([&] { return pixelsOnScreen(qRgb(0x1e, 0x90, 0xff)) > 10'000; }, std::chrono::seconds(20)))
      << "the page is not drawn on the screen; OpenGL mapped: " << glMapped() << "\n" << dumped();
  ASSERT_TRUE(answered("page snapshot -i", "- button \"Send\" [ref=e4]")) << dumped();
  EXPECT_NE(shellScreen().find("- textbox \"Name\" [ref=e1]"), std::string::npos) << dumped();
  EXPECT_TRUE(answered("page fill e1 Ada", "Filled textbox \"Name\" (e1) with \"Ada\".")) << dumped();
  EXPECT_TRUE(answered("page select e2 Green", "Selected \"Green\"")) << dumped();
  EXPECT_TRUE(answered("page check e3", "Checked checkbox \"Subscribe\"")) << dumped();
  EXPECT_TRUE(answered("page click e4", "Clicked button \"Send\" (e4).")) << dumped();
  EXPECT_TRUE(answered("page get text '#out'", "Ada g true\nnv$")) << dumped();
  EXPECT_TRUE(answered("page get count option; echo C-$?", "2\nC-0")) << dumped();
  EXPECT_TRUE(answered("page get attr '#out' --name data-state", "idle\nnv$")) << dumped();
  EXPECT_TRUE(answered("page get box '#out'", "\"height\":")) << dumped();
  EXPECT_TRUE(answered("page type ' L.' --into e1", "Typed \" L.\"")) << dumped();
  EXPECT_TRUE(answered("page press Enter", "Pressed Enter")) << dumped();
  EXPECT_TRUE(answered("page wait --text 'sent Ada L.'", "Found \"sent Ada L.\".")) << dumped();
  EXPECT_TRUE(answered("page eval 'document.title'", "\"Form\"")) << dumped();
  EXPECT_TRUE(answered("page scroll --dy 40", "Scrolled the page to 0, ")) << dumped();

  // A picture of the visible area, as big as the view says.
  const fs::path shot = root_.path() / "page.png";
  ASSERT_TRUE(answered("page screenshot --out " + shot.string(), "Saved to")) << dumped();
  std::smatch size;
  const std::string screen = shellScreen();
  ASSERT_TRUE(std::regex_search(screen, size, std::regex("form.html, (\\d+)\u00d7(\\d+)"))) << dumped();
  QImage picture;
  ASSERT_TRUE(picture.load(QString::fromStdString(shot.string())));
  EXPECT_EQ(picture.size(), QSize(std::stoi(size[1]), std::stoi(size[2])));

  // The MCP server answers the same page.
  EXPECT_TRUE(answered("mcp <<< '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":"
                       "\"page_snapshot\",\"arguments\":{\"interactive\":true}}}' | grep -o 'ref=e[0-9]*' | tr '\\n' ' '",
                       "ref=e1 ref=e2 ref=e3 ref=e4"))
      << dumped();

  // A link that navigates; waiting for the address; the console of a page
  // that logs and throws.
  ASSERT_TRUE(answered("page goto /list.html", "Went to This computer :" + port + " /list.html")) << dumped();
  EXPECT_TRUE(answered("page click '#next'", "ext")) << dumped();
  EXPECT_TRUE(answered("page wait --url /next.html", "The address is This computer :" + port + " /next.html"))
      << dumped();
  ASSERT_TRUE(answered("page goto /logs.html", "Went to")) << dumped();
  EXPECT_TRUE(answeredOnceLogged("page console", "hello from the page")) << dumped();
  EXPECT_TRUE(answeredOnceLogged("page console", "boom")) << dumped();
}

// A page an agent opens beside its shell leaves the keyboard in that shell:
// the user's next keys, sent to the window by the X server, land there and
// not in the `cat -v` to the right of it.
TEST_F(PageRoadE2E, AnAgentsPageLeavesTheKeyboardInTheShellTypedIn) {
  app_pages::testing::allowEngineInTests();
  const auto& server = app_pages::testing::PagesServer::shared();
  ASSERT_NE(server.port(), 0) << "python3 -m http.server did not start";
  server.write("beside.html", "<title>Beside</title><p>A page beside the shell");
  start({"QTWEBENGINE_DISABLE_SANDBOX=1"});
  focusWindow();
  keys({"key", "ctrl+alt+shift+t"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$"}}); })) << errors();
  keys({"key", "ctrl+shift+d"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$", "nv$"}}); })) << errors();
  type("cat -v");
  auto screenOf = [&](std::size_t pane) {
    const auto now = desks();
    return now.empty() || now[0].size() <= pane ? std::string() : now[0][pane].screen;
  };
  ASSERT_TRUE(eventually([&] { return screenOf(1).find("cat -v") != std::string::npos; }));
  // Into the left shell, by a click in the left third of the window (the
  // sidebar takes less than a fifth).
  std::string geometry;
  {
    const fs::path out = root_.path() / "geometry";
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    testing::Child x({"xdotool", "search", "--onlyvisible", "--class", "norvo", "getwindowgeometry", "--shell"},
                     environment(), fd);
    ::close(fd);
    ASSERT_EQ(x.wait(), 0);
    std::ifstream in(out);
    geometry.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::smatch w, h;
  ASSERT_TRUE(std::regex_search(geometry, w, std::regex("WIDTH=(\\d+)")) &&
              std::regex_search(geometry, h, std::regex("HEIGHT=(\\d+)")))
      << geometry;
  keys({"mousemove", "--sync", std::to_string(std::stoi(w[1]) * 2 / 5), std::to_string(std::stoi(h[1]) / 2), "click",
        "1"});
  type("K=" NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper");
  ASSERT_TRUE(eventually([&] { return screenOf(0).find("K=") != std::string::npos; })) << screenOf(0);
  type("$K page open http://localhost:" + std::to_string(server.port()) + "/beside.html");
  ASSERT_TRUE(eventually([&] { return screenOf(0).find("Opened This computer") != std::string::npos; },
                         std::chrono::seconds(40)))
      << screenOf(0) << errors();
  type("echo typed-$((6*7))");
  EXPECT_TRUE(eventually([&] { return screenOf(0).find("typed-42") != std::string::npos; })) << screenOf(0);
  EXPECT_EQ(screenOf(1).find("typed"), std::string::npos) << "the keys went to the shell beside:\n" << screenOf(1);
}

}  // namespace
}  // namespace norvo::app_windows
