/*
 * Checks that a message describes itself by its type name alone and looks for other ways of
 * printing one. Static assertions rule out stream output at compile time for the operators visible
 * here, and a scan of the source tree searches the text of the other files. The last test feeds
 * samples to the function the scan relies on, so that a scan without findings carries weight.
 */
#include "corebridge/description.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <type_traits>

#include "norvo/core/v1/core.pb.h"

namespace norvo::corebridge {
namespace {

namespace fs = std::filesystem;
namespace v1 = core::v1;

TEST(Description, IsTheFullNameAlone) {
  v1::Answer answer;
  answer.set_id(4);
  answer.set_text("hunter2");
  EXPECT_EQ(describe(answer), "norvo.core.v1.Answer");
  v1::CoreToApp sign;
  sign.mutable_question()->mutable_sign()->set_data("to be signed");
  EXPECT_EQ(describe(sign), "norvo.core.v1.CoreToApp");
  v1::Start start;
  start.add_environment("TOKEN=secret");
  EXPECT_EQ(describe(start), "norvo.core.v1.Start");
}

// An ill-formed expression makes the concept false instead of failing the build, which lets the
// assertions below demand that no operator fits.
template <class T>
concept Streamable = requires(std::ostream& out, const T& value) { out << value; };
static_assert(!Streamable<v1::Answer>, "core messages have no text form");
static_assert(!Streamable<google::protobuf::Message>, "messages have no text form");

// What in `text` prints a message, or empty: a text or JSON form, or a
// stream operator of the project's own for the message types.
std::string printing(const std::string& text) {
  for (const char* word : {"DebugString", "TextFormat::Print", "MessageToJson", "json_util.h", "JsonPrintOptions"})
    if (text.find(word) != std::string::npos) return word;
  for (auto at = text.find("operator<<"); at != std::string::npos; at = text.find("operator<<", at + 1)) {
    // The parameters run up to the first closing parenthesis; when there is none, the count is
    // huge and substr stops at the end of the text.
    const std::string parameters = text.substr(at, text.find(')', at) - at);
    for (const char* type : {"core::v1", "terminal::v1", "v1::", "protobuf::Message"})
      if (parameters.find(type) != std::string::npos) return parameters;
  }
  return {};
}

// No source of the project prints a message. Generated code lives in the
// build folders and is not scanned.
TEST(Description, NoSourcePrintsAMessage) {
  const fs::path root = NORVO_SOURCE_DIR;
  // This file holds the searched words itself and would be reported.
  const fs::path self = fs::path(__FILE__).filename();
  int scanned = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name.starts_with("build") || name.starts_with("."))) {
      // The continue alone would skip just the folder's own entry; this keeps the iterator from
      // going down into it.
      it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (!it->is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".cc" && ext != ".hpp")) continue;
    if (it->path().filename() == self) continue;
    std::ifstream in(it->path());
    const std::string found = printing({std::istreambuf_iterator<char>(in), {}});
    ++scanned;
    if (!found.empty()) ADD_FAILURE() << fs::relative(it->path(), root).string() << " prints a message: " << found;
  }
  // A wrong root would yield no findings and look like success, so a minimum number of files is
  // required.
  EXPECT_GT(scanned, 50);
}

TEST(Description, TheScanFindsEachWayOfPrinting) {
  for (const char* text : {"m.ShortDebugString()", "m.Utf8DebugString()", "TextFormat::PrintToString(m, &s)",
                           "#include <google/protobuf/util/json_util.h>", "MessageToJsonString(m, &s)",
                           "std::ostream& operator<<(std::ostream& o, const core::v1::Answer& a)"})
    EXPECT_FALSE(printing(text).empty()) << text;
  // An operator whose parameters name no message type has to pass, or unrelated uses of << would
  // be reported.
  EXPECT_TRUE(printing("Rig& operator<<(std::string_view bytes)").empty());
}

}  // namespace
}  // namespace norvo::corebridge
