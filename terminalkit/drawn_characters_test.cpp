#include "terminalkit/drawn_characters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace norvo::terminalkit {
namespace {

// The arms of a box-drawing character read from its Unicode name, such as
// "BOX DRAWINGS DOWN LIGHT AND RIGHT HEAVY" or "BOX DRAWINGS LIGHT UP AND
// HEAVY DOWN": a weight before directions applies to those after it, one
// after them to those before. Dashes, arcs and diagonals have no arms.
std::uint8_t armsFromName(const std::string& name) {
  std::istringstream words(name.substr(std::string("BOX DRAWINGS ").size()));
  const std::map<std::string, int> weights = {{"LIGHT", 1}, {"SINGLE", 1}, {"HEAVY", 2}, {"DOUBLE", 3}};
  const std::map<std::string, std::vector<int>> directions = {
      {"UP", {0}}, {"RIGHT", {1}}, {"DOWN", {2}}, {"LEFT", {3}}, {"HORIZONTAL", {1, 3}}, {"VERTICAL", {0, 2}}};
  int arms[4] = {0, 0, 0, 0};
  int prefix = 0;
  std::vector<int> pending;
  for (std::string word; words >> word;) {
    if (word == "DASH" || word == "ARC" || word == "DIAGONAL") return 0;
    if (auto w = weights.find(word); w != weights.end()) {
      if (!pending.empty()) {
        for (int d : pending) arms[d] = w->second;
        pending.clear();
      } else {
        prefix = w->second;
      }
    } else if (auto d = directions.find(word); d != directions.end()) {
      for (int a : d->second) {
        if (prefix) arms[a] = prefix;
        else pending.push_back(a);
      }
    }
  }
  return static_cast<std::uint8_t>(arms[0] | arms[1] << 2 | arms[2] << 4 | arms[3] << 6);
}

TEST(DrawnCharacters, ArmsTableMatchesTheUnicodeNames) {
  std::ifstream data("/usr/share/unicode/UnicodeData.txt");
  ASSERT_TRUE(data) << "UnicodeData.txt comes with Debian's unicode-data";
  int compared = 0;
  for (std::string line; std::getline(data, line);) {
    const std::size_t semi = line.find(';');
    const unsigned long code = std::stoul(line.substr(0, semi), nullptr, 16);
    if (code < 0x2500 || code > 0x257F) continue;
    const std::string name = line.substr(semi + 1, line.find(';', semi + 1) - semi - 1);
    EXPECT_EQ(kBoxArms[code - 0x2500], armsFromName(name)) << std::hex << code << " " << name;
    ++compared;
  }
  EXPECT_EQ(compared, 128);
}

TEST(DrawnCharacters, Ranges) {
  for (char32_t c : {U'\u2500', U'\u259F', U'\u2800', U'\u28FF', U'\uE0B0', U'\uE0BF', U'\U0001FB00', U'\U0001FB8B'}) {
    EXPECT_TRUE(isDrawnCharacter(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
  for (char32_t c : {U'\u24FF', U'\u25A0', U'\u27FF', U'\u2900', U'\uE0AF', U'\uE0C0', U'\U0001FB8C', U'a'}) {
    EXPECT_FALSE(isDrawnCharacter(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
  const TerminalBoxArms cross = boxArms(U'\u254B');  // heavy vertical and horizontal
  EXPECT_EQ(cross.up, TerminalArm::kHeavy);
  EXPECT_EQ(cross.left, TerminalArm::kHeavy);
}

}  // namespace
}  // namespace norvo::terminalkit
