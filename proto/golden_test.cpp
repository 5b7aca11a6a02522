// The schemas against golden bytes that protoc made from the text fixtures in
// testdata/. A field with a wrong number shows up three ways: its case's wire
// text differs from the reviewed golden.wire, our encoding of the expected
// values differs from protoc's bytes, and decoding protoc's bytes misses it.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/private_file.h"
#include "norvo/core/v1/core.pb.h"
#include "proto/decode.h"
#include "terminal/v1/terminal.pb.h"

namespace norvo::proto {
namespace {

namespace core = norvo::core::v1;
namespace term = terminal::v1;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;

// Checks the generated message classes against fixtures read from disk, where a directory for each
// envelope holds a list of case names and an encoded file for each case. Some tests sweep all the
// listed cases: they compare wire texts, decode and encode again, and gather which fields are set.
// The others build one message by hand and give it to expectGolden, which compares it with the
// file of that case in both directions. The directory name also picks the envelope class in
// newEnvelope, so the names in this list and the one tested there have to agree.
const char* const kFixtures[] = {"app_to_core", "core_to_app"};

// Despite the name, a failed read ends nothing: it records a failure and gives empty text, and the
// caller goes on with that. For a missing cases file this means an empty list.
std::string readOrDie(const std::string& path) {
  auto text = base::readFile(path);
  if (!text) ADD_FAILURE() << path << ": " << text.error().text();
  return text.value_or("");
}

std::string builtPath(const std::string& name) { return std::string(NORVO_PROTO_FIXTURES) + "/" + name; }

// One case name per line; a last line without a newline still counts. A blank line would become a
// case with an empty name and look for a file called ".bin".
std::vector<std::string> casesOf(const std::string& fixture) {
  std::istringstream in(readOrDie(builtPath(fixture + "/cases")));
  std::vector<std::string> cases;
  for (std::string line; std::getline(in, line);) cases.push_back(line);
  return cases;
}

std::string golden(const std::string& fixture, const std::string& name) {
  return readOrDie(builtPath(fixture + "/" + name + ".bin"));
}

// Any name but "app_to_core" gets the core's envelope, so a third fixture needs a branch of its
// own here.
std::unique_ptr<Message> newEnvelope(const std::string& fixture) {
  if (fixture == "app_to_core") return std::make_unique<core::AppToCore>();
  return std::make_unique<core::CoreToApp>();
}

// "== fixture/case" sections of a golden.wire text.
std::map<std::string, std::string> sections(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string current;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("== ", 0) == 0) {
      // Drops the three characters "== ", so "== core_to_app/frame" opens the section
      // "core_to_app/frame".
      current = line.substr(3);
      // Creates the entry even when no line follows, so a case whose message encodes to nothing is
      // still seen by both loops of the comparison.
      out[current];
    } else {
      // getline took the newline off, so it is put back. Lines before the first header would
      // gather under the empty name.
      out[current] += line + "\n";
    }
  }
  return out;
}

// Compares in both directions: the first loop finds cases that are new or whose wire text changed,
// the second finds reviewed cases that the fixtures no longer have. All differences are reported
// in one run, since none of these checks ends the test.
TEST(Golden, WireFormMatchesTheReviewedFieldNumbers) {
  const auto reviewed = sections(readOrDie(std::string(NORVO_TEST_DATA) + "/golden.wire"));
  const auto built = sections(readOrDie(builtPath("golden.wire")));
  for (const auto& [name, wire] : built) {
    auto it = reviewed.find(name);
    if (it == reviewed.end()) {
      ADD_FAILURE() << name << " is not in testdata/golden.wire; review it and copy the built file over";
      continue;
    }
    EXPECT_EQ(wire, it->second) << "wire form of " << name;
  }
  for (const auto& [name, wire] : reviewed) {
    EXPECT_TRUE(built.contains(name)) << name << " is in golden.wire but no fixture has it";
  }
}

TEST(Golden, EveryCaseDecodesAndEncodesBackToTheSameBytes) {
  for (const char* fixture : kFixtures) {
    const auto cases = casesOf(fixture);
    EXPECT_FALSE(cases.empty()) << fixture;
    for (const auto& name : cases) {
      SCOPED_TRACE(std::string(fixture) + "/" + name);
      const std::string bytes = golden(fixture, name);
      auto message = newEnvelope(fixture);
      auto decoded = decodeInto(bytes, *message);
      // Ends the whole test at the first case that does not decode, as the checks below need a
      // filled message.
      ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
      // Protobuf keeps fields it does not know and writes them back, so the byte comparison below
      // would pass even if the envelope lacked one of the numbers. This is what tells the two
      // apart.
      EXPECT_TRUE(message->GetReflection()->GetUnknownFields(*message).empty());
      // Bytes are comparable only while no map in a case has more than one entry, because protobuf
      // does not promise an order for map entries.
      EXPECT_EQ(message->SerializeAsString(), bytes);
    }
  }
}

// Adds the full name of each set field, then goes down into the messages it holds. A field without
// presence is listed only when its value is not the default, so a fixture that gives such a number
// a 0 does not count as setting it.
void collectSetFields(const Message& message, std::set<std::string>& seen) {
  std::vector<const FieldDescriptor*> fields;
  message.GetReflection()->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    seen.insert(field->full_name());
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    const auto* reflection = message.GetReflection();
    if (field->is_repeated()) {
      // Walks each element, since one may set a field that another leaves out. A map comes this
      // way too, as a repeated field of entry messages with a key and a value.
      for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
        collectSetFields(reflection->GetRepeatedMessage(message, field, i), seen);
      }
    } else {
      collectSetFields(reflection->GetMessage(message, field), seen);
    }
  }
}

// Nested types include the entry type protobuf makes for a map, so the key and value names
// gathered from the messages have their counterparts here.
void collectDeclaredFields(const Descriptor* type, std::set<std::string>& all) {
  for (int i = 0; i < type->field_count(); ++i) all.insert(type->field(i)->full_name());
  for (int i = 0; i < type->nested_type_count(); ++i) collectDeclaredFields(type->nested_type(i), all);
}

// Golden bytes pin only the numbers that some case sets; this keeps the
// fixtures covering every field as the schemas grow.
TEST(Golden, FixturesSetEveryFieldOfBothSchemas) {
  std::set<std::string> seen;
  for (const char* fixture : kFixtures) {
    for (const auto& name : casesOf(fixture)) {
      auto message = newEnvelope(fixture);
      ASSERT_TRUE(message->ParseFromString(golden(fixture, name))) << name;
      collectSetFields(*message, seen);
    }
  }
  std::set<std::string> declared;
  // One message of each schema is enough to reach its file, and through that all the top-level
  // messages declared in it.
  for (const auto* file : {core::AppToCore::descriptor()->file(), term::TerminalOpen::descriptor()->file()}) {
    for (int i = 0; i < file->message_type_count(); ++i) collectDeclaredFields(file->message_type(i), declared);
  }
  for (const auto& field : declared) EXPECT_TRUE(seen.contains(field)) << field << " is set by no fixture";
}

// Decoding protoc's bytes gives exactly `expected`, and encoding `expected`
// gives exactly protoc's bytes.
void expectGolden(const std::string& fixture, const std::string& name, const Message& expected) {
  SCOPED_TRACE(fixture + "/" + name);
  const std::string bytes = golden(fixture, name);
  auto decoded = newEnvelope(fixture);
  // A failed assertion returns from this helper only; the test that called it runs on.
  ASSERT_TRUE(decodeInto(bytes, *decoded).has_value());
  std::string difference;
  MessageDifferencer differ;
  // Has to be set before Compare, which fills the text as it finds differences.
  differ.ReportDifferencesToString(&difference);
  EXPECT_TRUE(differ.Compare(expected, *decoded)) << difference;
  EXPECT_EQ(expected.SerializeAsString(), bytes);
}

// Each value differs from its type's default, so it leaves a trace in the bytes, and the
// environment has a single entry, which keeps the encoding's order fixed.
TEST(Golden, OpenLocalCarriesEveryOpeningField) {
  core::AppToCore app;
  term::TerminalOpen& open = *app.mutable_open_local();
  open.set_terminal_id(7);
  open.add_argv("bash");
  open.add_argv("-l");
  open.set_working_directory("/srv");
  (*open.mutable_environment())["LANG"] = "C.UTF-8";
  open.set_columns(80);
  open.set_rows(24);
  open.set_persist(true);
  open.set_adopt("0123456789abcdef");
  open.set_restoration_id("window-3");
  open.set_shell_integration(true);
  term::TerminalTrigger& trigger = *open.add_triggers();
  trigger.set_id("t1");
  trigger.set_pattern("error: (.*)");
  trigger.set_highlight(true);
  trigger.set_notify(true);
  open.set_join(true);
  open.set_origin("menu");
  expectGolden("app_to_core", "open_local", app);
}

TEST(Golden, InputKindsTravelInTheirOneof) {
  core::AppToCore key;
  key.mutable_input()->set_terminal_id(7);
  auto& k = *key.mutable_input()->mutable_key();
  k.set_code(term::TERMINAL_KEY_CODE_F12);
  // Modifiers are a bit mask, so one number carries both.
  k.set_modifiers(term::TERMINAL_MODIFIER_SHIFT | term::TERMINAL_MODIFIER_CONTROL);
  k.set_text("x");
  expectGolden("app_to_core", "input_key", key);

  // A oneof member holding its default is still sent: losing focus must reach the core.
  core::AppToCore focus;
  focus.mutable_input()->set_terminal_id(7);
  focus.mutable_input()->set_focus(false);
  expectGolden("app_to_core", "input_focus_lost", focus);

  core::AppToCore decoded;
  ASSERT_TRUE(decodeInto(golden("app_to_core", "input_focus_lost"), decoded).has_value());
  // focus() reads false for an unset oneof as well, so only the case shows that the member
  // arrived.
  EXPECT_EQ(decoded.input().kind_case(), term::TerminalInput::kFocus);
}

TEST(Golden, AnswerSignatureKeepsRawBytes) {
  core::AppToCore app;
  app.mutable_answer()->set_id(5);
  // 0xff never occurs in UTF-8, so a proto3 text field holding this value would be refused on
  // decoding. The length is given outright, so that a zero byte put into the literal would not cut
  // it short.
  app.mutable_answer()->set_signature(std::string("\x01\x02\x80\xff", 4));
  expectGolden("app_to_core", "answer_signature", app);
}

TEST(Golden, FileOpCarriesNestedEnumsAndTwoPlaces) {
  core::AppToCore app;
  core::FileOp& op = *app.mutable_file_op();
  op.set_request_id(22);
  op.mutable_destination()->set_host("build");
  op.set_kind(core::FileOp::KIND_EXTRACT);
  op.add_paths("a.zip");
  op.set_target("out");
  op.add_exact("/srv/out/a");
  op.set_conflict(core::FileOp::CONFLICT_SKIP);
  // Octal, as file modes are written: the number encoded is 493.
  op.set_mode(0755);
  // Differs from the destination above, which names a host, so the two places cannot be taken for
  // one another unnoticed.
  op.mutable_to()->set_this_device(true);
  expectGolden("app_to_core", "file_op", app);
}

TEST(Golden, FrameCarriesScreenHistoryStylesCursorAndModes) {
  core::CoreToApp out;
  term::TerminalFrame& f = *out.mutable_frame();
  f.set_terminal_id(7);
  f.set_seq(1);
  f.set_start_over(true);
  f.set_columns(80);
  f.set_rows(24);
  f.set_history_cleared(true);
  f.set_scrolled(2);
  f.add_history_append()->add_runs()->set_text("old");
  term::TerminalLine& prepend = *f.add_history_prepend();
  prepend.add_runs()->set_text("older");
  prepend.set_wrapped(true);
  term::TerminalRow& row = *f.add_changed_rows();
  row.set_index(3);
  term::TerminalLine& line = *row.mutable_line();
  // Three runs share the line, so that style, wide and cluster are each set by a run of their own.
  auto* narrow = line.add_runs();
  narrow->set_style(1);
  narrow->set_text("a");
  auto* wide = line.add_runs();
  wide->set_text("\u4e2d");
  wide->set_wide(true);
  auto* cluster = line.add_runs();
  // Two code points, the letter and a combining accent, that are shown as one character.
  cluster->set_text("e\u0301");
  cluster->set_cluster(true);
  line.set_wrapped(true);
  term::TerminalMark& mark = *line.mutable_mark();
  mark.set_prompt(true);
  mark.set_output(true);
  mark.set_output_column(2);
  mark.set_command("make");
  mark.mutable_end()->set_column(4);
  mark.mutable_end()->set_exit_code(0);  // present although zero: the shell reported success
  mark.mutable_end()->set_duration_ms(1500);
  mark.set_directory("/srv");
  term::TerminalStyle& style = *f.add_styles();
  style.mutable_foreground()->set_index(9);
  style.mutable_background()->set_rgb(0x102030);
  style.mutable_underline_color()->set_rgb(0xff0000);
  style.set_flags(term::TERMINAL_STYLE_FLAG_BOLD | term::TERMINAL_STYLE_FLAG_HIGHLIGHT);
  style.set_underline(term::TERMINAL_UNDERLINE_CURLY);
  style.set_link("https://example.org/");
  term::TerminalCursor& cursor = *f.mutable_cursor();
  cursor.set_column(5);
  cursor.set_row(6);
  cursor.set_hidden(true);
  cursor.set_shape(term::TERMINAL_CURSOR_SHAPE_BAR);
  cursor.set_blink(true);
  f.mutable_modes()->set_mouse(term::TERMINAL_MOUSE_TRACKING_MOTION);
  f.mutable_modes()->set_alternate_screen(true);
  f.set_bells(1000);
  f.set_history_limit(10000);
  expectGolden("core_to_app", "frame", out);

  core::CoreToApp decoded;
  ASSERT_TRUE(decodeInto(golden("core_to_app", "frame"), decoded).has_value());
  const auto& end = decoded.frame().changed_rows(0).line().mark().end();
  // exit_code() gives 0 for an absent field too, so presence is checked apart from the value.
  EXPECT_TRUE(end.has_exit_code());
  EXPECT_EQ(end.exit_code(), 0);
}

TEST(Golden, EventsTellAbsentFromZero) {
  core::CoreToApp exited;
  exited.mutable_event()->set_terminal_id(7);
  exited.mutable_event()->mutable_exited()->set_exit_code(-1);
  exited.mutable_event()->mutable_exited()->set_signal("SIGKILL");
  expectGolden("core_to_app", "event_exited", exited);

  core::CoreToApp bell;
  bell.mutable_event()->set_terminal_id(7);
  // The call alone selects the member: an event with no content of its own is still sent as an
  // empty message.
  bell.mutable_event()->mutable_bell();
  expectGolden("core_to_app", "event_bell", bell);

  core::CoreToApp status;
  ASSERT_TRUE(decodeInto(golden("core_to_app", "event_status"), status).has_value());
  // As with the exit code above, a progress of 0 means something only when the field is present.
  EXPECT_TRUE(status.event().status().has_progress());
  EXPECT_EQ(status.event().status().progress(), 0u);

  core::CoreToApp finished;
  ASSERT_TRUE(decodeInto(golden("core_to_app", "event_command_finished"), finished).has_value());
  EXPECT_EQ(finished.event().command_finished().exit_code(), 1);
}

TEST(Golden, KeeperGoneCarriesTheEndRecord) {
  core::CoreToApp out;
  core::KeeperGone& gone = *out.mutable_keeper_gone();
  gone.set_terminal_id(8);
  gone.set_host_restarted(true);
  core::KeeperEnd& end = *gone.mutable_end();
  end.set_how(core::KeeperEnd::HOW_SIGNALLED);
  end.set_ended(1700000002);
  end.set_by("Ann's laptop");
  end.set_by_id("dev-1");
  end.set_exited(true);
  end.set_exit_code(2);
  end.set_signal("SIGTERM");
  // Differs from the signal set just before, so a mix-up of the two fields would show.
  end.set_keeper_signal("SIGKILL");
  expectGolden("core_to_app", "keeper_gone", out);
}

}  // namespace
}  // namespace norvo::proto
