// The help book: loading a folder of 100 documents, about 1 MB of Markdown,
// beside cmark-gfm converting the same files to XML; and one search per keystroke of a query typed into the help page, beside
// one 60 Hz frame.
//
//   helpbook_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include "bench/support.h"
#include "helpbook/help_library.h"

namespace {

using namespace norvo;
using Clock = std::chrono::steady_clock;
constexpr double kFrameMs = 1000.0 / 60;
constexpr double kLoadLimitMs = 150;
constexpr double kSearchLimitMs = 10;
constexpr int kDocuments = 100;
volatile std::size_t sink = 0;

// One section of a document: every kind of block the help draws, with
// accented words so that search folds more than ASCII.
std::string section(int d, int s) {
  const std::string n = std::to_string(d) + "-" + std::to_string(s);
  return "## Section " + n + ": connecting to hosts\n\n"
         "Norvo keeps every shell in a *keeper*, so a dropped connection or a **quit** never ends it. "
         "Open the `hosts` page, pick a host and choose [Connect](ssh.md#logging-in). The écran shows "
         "the shell as it was; see ~~the old page~~ [the host book](hosts.md).\n"
         "A second line of the same paragraph, with <kbd>Ctrl</kbd> and www.example.org left as text.\n\n"
         "> A note in a quote: keys live in the agent.\n>\n> - [x] done task " + n + "\n> - [ ] open task\n\n"
         "1. first step\n2. second step with `code`\n   - nested bullet\n   - another\n\n"
         "| Key | Action | Where |\n|:--|:-:|--:|\n| Ctrl+Shift+T | New Tab | window |\n"
         "| Ctrl+Shift+F | Find | terminal |\n\n"
         "```sh\nssh -J jump host" + n + "\ntovrel-keeper list\n```\n\n"
         "![A picture](pictures/p" + n + ".png)\n\n---\n\n";
}

std::string document(int d) {
  std::string text = "# Document " + std::to_string(d) + "\n\n> Author: Norvo team · Last updated: 2026-12-17\n\n";
  for (int s = 0; text.size() < 10000; ++s) text += section(d, s);
  return text;
}

// What cmark-gfm does with a file on its own: read, parse with the three
// extensions, render as XML; the length of the XML.
std::size_t cmarkXml(const std::string& file) {
  static const auto extensions = [] {
    cmark_gfm_core_extensions_ensure_registered();
    std::vector<cmark_syntax_extension*> list;
    for (const char* name : {"table", "strikethrough", "tasklist"}) list.push_back(cmark_find_syntax_extension(name));
    return list;
  }();
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (cmark_syntax_extension* extension : extensions) cmark_parser_attach_syntax_extension(parser, extension);
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* document = cmark_parser_finish(parser);
  char* xml = cmark_render_xml(document, CMARK_OPT_DEFAULT);
  const std::size_t length = std::strlen(xml);
  std::free(xml);
  cmark_node_free(document);
  cmark_parser_free(parser);
  return length;
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) bench::die("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const std::string dir = bench::makeTempDir("helpbook-bench");
  std::string contents = "# Help\n\n";
  std::vector<std::string> files;
  std::size_t bytes = 0;
  for (int d = 0; d < kDocuments; ++d) {
    if (d % 10 == 0) contents += "## Group " + std::to_string(d / 10) + "\n";
    const std::string file = "doc" + std::to_string(d) + ".md";
    const std::string text = document(d);
    bytes += text.size();
    writeFile(dir + "/" + file, text);
    contents += "- [Document " + std::to_string(d) + "](" + file + ")\n";
    files.push_back(dir + "/" + file);
  }
  writeFile(dir + "/contents.md", contents);
  std::printf("help folder of %d documents, %zu bytes\n", kDocuments, bytes);

  // The peer: cmark-gfm's own conversion of each file to XML, read, parsed
  // and rendered in this process (spawning its program a hundred times would
  // time process starts); and its program once over all the files, which it
  // joins into one long document.
  const std::vector<std::string> peer{"cmark-gfm", "-e", "table", "-e", "strikethrough", "-e", "tasklist", "-t", "xml"};
  std::vector<std::string> together = peer;
  together.insert(together.end(), files.begin(), files.end());
  auto cmark = bench::timeRounds(rounds, [&] {
    for (const std::string& file : files) sink = sink + cmarkXml(file);
  });
  auto cmarkProgram = bench::timeRounds(std::max(3, rounds / 3), [&] { sink = sink + bench::run(together).size(); });
  auto load = bench::timeRounds(rounds, [&] {
    auto library = helpbook::HelpLibrary::load(dir, "Norvo 0.1.0 (1)");
    if (!library) bench::die(library.error().text());
    sink = sink + library->groups.size();
  });
  const bool loadMet = load.median() <= 3 * cmark.median() && load.median() / 1000 < kLoadLimitMs;
  bench::peerLine(24, 20, "load 100 documents", load, "cmark-gfm to XML", cmark, loadMet);
  std::printf("%-24s goal <= 3x cmark-gfm and < %.0f ms\n", "", kLoadLimitMs);
  bench::peerLine(24, 20, "", load, "its program, one run", cmarkProgram, load.median() <= 3 * cmarkProgram.median());

  auto library = helpbook::HelpLibrary::load(dir, "Norvo 0.1.0 (1)");
  if (!library) bench::die(library.error().text());
  // Every keystroke of a query typed into the search field searches anew.
  const std::string typed = "ecran keeper host";
  bench::Figures search;
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t n = 1; n <= typed.size(); ++n) {
      const auto start = Clock::now();
      sink = sink + library->search(typed.substr(0, n)).size();
      search.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  const double median = search.median() / 1000, worst = search.at(1.0) / 1000;
  std::printf("%-24s median %6.2f ms   worst %6.2f ms   frame %.1f ms   goal < %.0f ms: %s\n", "search per keystroke",
              median, worst, kFrameMs, kSearchLimitMs, bench::verdict(worst < kSearchLimitMs));

  std::filesystem::remove_all(dir);
  return 0;
}
