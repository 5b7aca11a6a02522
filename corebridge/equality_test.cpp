/*
 * Tests equality and hashing from three sides: chosen pairs, a reflection walk over the message
 * types of the core's proto file, and Unicode's normalization data placed in hosts and titles. The
 * first two go through expectEqual, which asks in both directions and compares hashes when the
 * messages should be equal. The walk fills a base message, then alters one field at a time in a
 * fresh copy, so a field left out of the comparison shows up by name. The Unicode test needs bzcat
 * and the data file on the machine at run time.
 */
#include "corebridge/equality.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corebridge/coding.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::corebridge {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
namespace v1 = core::v1;

// The same word in two encodings: as UTF-8, the accented letter takes two bytes here, so the word
// has 5; below it is an e plus a two-byte mark, so the word has 6.
const std::string kPrecomposed = "caf\u00e9";
const std::string kDecomposed = "cafe\u0301";

void expectEqual(const Message& a, const Message& b, bool want) {
  EXPECT_EQ(equal(a, b), want);
  EXPECT_EQ(equal(b, a), want);
  // Hashes of unequal messages are not compared, since a collision between them is allowed.
  if (want) {
    EXPECT_EQ(hashOf(a), hashOf(b)) << "equal values hash alike";
  }
}

template <class M>
M decoded(const std::string& bytes) {
  auto m = decode<M>(bytes);
  EXPECT_TRUE(m.has_value());
  // EXPECT_TRUE does not stop the test, so a failed decode goes on with an empty message instead
  // of reading a missing value. Literals passed in must hold no zero byte, because the conversion
  // to std::string would end there.
  return m.value_or(M());
}

v1::Destination destination(const std::string& host, std::uint32_t port = 22) {
  v1::Destination d;
  d.set_host(host);
  d.set_user("ann");
  d.set_port(port);
  return d;
}

// Pointers to the base class let one table hold pairs of many message types.
struct Pair {
  const char* name;
  std::shared_ptr<const Message> a;
  std::shared_ptr<const Message> b;
  bool equal;
};

// One M for both sides means a pair is always of a single type; the comparison across types is
// done apart from the table.
template <class M>
Pair pair(const char* name, M a, M b, bool equal) {
  return {name, std::make_shared<M>(std::move(a)), std::make_shared<M>(std::move(b)), equal};
}

TEST(Equality, EdgeCases) {
  v1::ListFolder withDestination;
  // Asking for the mutable sub-message is enough to make it present, though nothing is set in it.
  withDestination.mutable_destination();
  v1::AppToCore detach, startOver;
  detach.mutable_detach()->set_terminal_id(7);
  startOver.mutable_start_over()->set_terminal_id(7);
  v1::Answer yes, cancel, noKind;
  yes.set_id(3);
  // Setting a oneof member selects its case even when the value is the default, so false here
  // differs from no case at all.
  yes.set_yes(false);
  cancel.set_id(3);
  cancel.set_cancel(false);
  noKind.set_id(3);
  v1::Destination portZero = destination("h", 22);
  // Goes from 22 to an explicit 0, while the message below has its port cleared; the two must not
  // be told apart.
  portZero.set_port(0);
  v1::Destination noPort = destination("h", 22);
  noPort.clear_port();
  v1::SetTeamHosts hosts, reversed, longer;
  for (const char* h : {"a", "b"}) *hosts.add_hosts() = destination(h);
  for (const char* h : {"b", "a"}) *reversed.add_hosts() = destination(h);
  longer = hosts;
  *longer.add_hosts() = destination("c");
  v1::FileOp fileOp;
  fileOp.set_request_id(5);
  v1::FileOp fileOpBack = fileOp;
  // A value set and then put back to its default must leave no trace in the comparison.
  fileOpBack.set_request_id(0);
  v1::Upload present;
  present.mutable_destination();
  v1::CoreToApp transfer, forward;
  transfer.mutable_transfer();
  forward.mutable_forward();
  v1::PageState pre, de;
  pre.set_title("R\u00e9sum\u00e9");
  de.set_title("Re\u0301sume\u0301");
  v1::Transfer failed;
  failed.set_state(v1::Transfer::STATE_FAILED);

  const Pair pairs[] = {
      pair("ports 22 and 0", destination("h", 22), destination("h", 0), false),
      pair("all seven fields alike", destination("h"), destination("h"), true),
      pair("a precomposed host and its decomposed form", destination("\u00e9.example"),
           destination("e\u0301.example"), true),
      pair("a port set to 0 and one never set", portZero, noPort, true),
      pair("no destination and a default one", v1::ListFolder(), withDestination, false),
      pair("two lists without destination", v1::ListFolder(), v1::ListFolder(), true),
      pair("detach and start_over of one terminal", detach, startOver, false),
      pair("two requests without a case", v1::AppToCore(), v1::AppToCore(), true),
      pair("yes false and cancel false", yes, cancel, false),
      pair("yes false and no case", yes, noKind, false),
      pair("cancel false and no case", cancel, noKind, false),
      pair("unknown fields apart", decoded<v1::Transfer>("\x98\x06\x01"), v1::Transfer(), false),
      pair("decoded from the same bytes", decoded<v1::Transfer>("\x08\x01\x98\x06\x01"),
           decoded<v1::Transfer>("\x08\x01\x98\x06\x01"), true),
      pair("the same unknown fields in another order", decoded<v1::Transfer>("\x98\x06\x01\xa0\x06\x02"),
           decoded<v1::Transfer>("\xa0\x06\x02\x98\x06\x01"), false),
      pair("state 9 twice", decoded<v1::Transfer>("\x10\x09"), decoded<v1::Transfer>("\x10\x09"), true),
      pair("state 9 and STATE_FAILED", decoded<v1::Transfer>("\x10\x09"), failed, false),
      pair("hosts in another order", hosts, reversed, false),
      pair("one host more", hosts, longer, false),
      pair("two default file operations", v1::FileOp(), v1::FileOp(), true),
      pair("request_id 5 and a default", fileOp, v1::FileOp(), false),
      pair("request_id set back to 0", fileOpBack, v1::FileOp(), true),
      pair("check_connections without unknown fields", v1::CheckConnections(), v1::CheckConnections(), true),
      pair("check_connections with one unknown field", decoded<v1::CheckConnections>("\x08\x01"),
           v1::CheckConnections(), false),
      pair("an absent and an empty present destination", v1::Upload(), present, false),
      pair("transfer and forward cases with defaults", transfer, forward, false),
      pair("a precomposed title and its decomposed form", pre, de, true),
  };
  for (const Pair& p : pairs) {
    // Adds the pair's name to a failure, which would otherwise point at the shared checks in
    // expectEqual.
    SCOPED_TRACE(p.name);
    expectEqual(*p.a, *p.b, p.equal);
  }
  EXPECT_EQ(*encode(v1::Upload()), "");
  // The present but empty sub-message costs a tag and a length of zero. The size 2 is given
  // because the literal holds a zero byte, at which the plain conversion would stop.
  EXPECT_EQ(*encode(present), std::string("\x2a\x00", 2));
  // Both messages are empty, so nothing but their types can tell them apart.
  EXPECT_FALSE(equal(v1::Destination(), v1::PageState())) << "values of two types";
}

// ---- Every message type, field by field -------------------------------------

// Sets `field` of `m` to a value that is not its default; `variant` 1 and 2
// give two different values (a Boolean has one: variant 2 leaves it false).
void setField(Message& m, const FieldDescriptor* f, int variant) {
  const Reflection* r = m.GetReflection();
  const bool many = f->is_repeated();
  // Copies of the base already hold one element. Clearing first leaves a list of exactly one, so
  // variant 2 replaces the value instead of lengthening the list, and decompose can rely on index
  // 0.
  if (many) r->ClearField(&m, f);
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      // Negative values, -1 and -2, also exercise the widening with sign in the hash and the
      // comparison.
      many ? r->AddInt32(&m, f, -variant) : r->SetInt32(&m, f, -variant);
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      many ? r->AddInt64(&m, f, -variant) : r->SetInt64(&m, f, -variant);
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      many ? r->AddUInt32(&m, f, variant) : r->SetUInt32(&m, f, variant);
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      many ? r->AddUInt64(&m, f, variant) : r->SetUInt64(&m, f, variant);
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      many ? r->AddDouble(&m, f, variant) : r->SetDouble(&m, f, variant);
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      many ? r->AddFloat(&m, f, variant) : r->SetFloat(&m, f, variant);
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      // For a Boolean outside a oneof and without presence, variant 2 is the default, so the field
      // then counts as unset, which still differs from the base's true.
      many ? r->AddBool(&m, f, variant == 1) : r->SetBool(&m, f, variant == 1);
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      // Gives 41 or 42 by raw number, so the values need not be ones the enum names.
      many ? r->AddEnumValue(&m, f, variant + 40) : r->SetEnumValue(&m, f, variant + 40);
      break;
    case FieldDescriptor::CPPTYPE_STRING: {
      // Variant 1 has an accented letter so that decompose can swap in an equivalent text with
      // other bytes.
      const std::string value = variant == 1 ? kPrecomposed : "x";
      many ? r->AddString(&m, f, value) : r->SetString(&m, f, value);
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      Message* sub = many ? r->AddMessage(&m, f) : r->MutableMessage(&m, f);
      // Variant 1 leaves the sub-message present but empty. Variant 2 adds only an unknown field,
      // so the difference is found only if the comparison goes down into the sub-message and looks
      // at its unknown fields.
      if (variant == 2) sub->GetReflection()->MutableUnknownFields(sub)->AddVarint(1000, 1);
      break;
    }
  }
}

// Every text field of `m` (not its sub-messages) in its decomposed form.
void decompose(Message& m) {
  const Reflection* r = m.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  r->ListFields(m, &fields);
  for (const FieldDescriptor* f : fields) {
    // Bytes fields are left alone: they are compared byte by byte, so a decomposed value there
    // would rightly be unequal.
    if (f->type() != FieldDescriptor::TYPE_STRING) continue;
    if (f->is_repeated()) r->SetRepeatedString(&m, f, 0, kDecomposed);
    else r->SetString(&m, f, kDecomposed);
  }
}

TEST(Equality, EveryFieldOfEveryMessageCounts) {
  const auto* file = v1::CoreToApp::descriptor()->file();
  // Fails when a top-level message type is added or removed. The loop visits just these; types
  // nested in another message are not listed by the file.
  ASSERT_EQ(file->message_type_count(), 96);
  for (int i = 0; i < file->message_type_count(); ++i) {
    const Descriptor* type = file->message_type(i);
    SCOPED_TRACE(type->name());
    // The factory keeps the prototype; New gives an object the caller owns.
    const Message* prototype = google::protobuf::MessageFactory::generated_factory()->GetPrototype(type);
    std::unique_ptr<Message> base(prototype->New());
    // A oneof keeps its last member; the others are left out of the base.
    for (int k = 0; k < type->field_count(); ++k) setField(*base, type->field(k), 1);
    std::unique_ptr<Message> copy(base->New());
    copy->CopyFrom(*base);
    expectEqual(*base, *copy, true);

    std::unique_ptr<Message> other(base->New());
    other->CopyFrom(*base);
    decompose(*other);
    // Where a type has no text field the two are plain copies, and the check holds all the same.
    expectEqual(*base, *other, true);

    for (int k = 0; k < type->field_count(); ++k) {
      const FieldDescriptor* f = type->field(k);
      SCOPED_TRACE(f->name());
      std::unique_ptr<Message> changed(base->New());
      changed->CopyFrom(*base);
      // Outside a oneof every field was set in the base. With members A, B and C in a oneof only
      // C, the last, is held, so A and B are unset. An optional field's synthetic oneof does not
      // count as a real one.
      const bool wasSet = !f->real_containing_oneof() || base->GetReflection()->HasField(*base, f);
      // A set field gets the second value; an unset oneof member gets the first, which switches
      // the case away from the one in the base.
      setField(*changed, f, wasSet ? 2 : 1);
      expectEqual(*base, *changed, false);
      changed->CopyFrom(*base);
      changed->GetReflection()->ClearField(changed.get(), f);
      // Clearing a oneof member that is not held changes nothing, so the copy would still equal
      // the base.
      if (wasSet) expectEqual(*base, *changed, false);
    }
    std::unique_ptr<Message> unknown(base->New());
    unknown->CopyFrom(*base);
    // Field 1000 is put in the unknown set directly, so the known fields stay as they were and
    // nothing but the unknown bytes can make the difference.
    unknown->GetReflection()->MutableUnknownFields(unknown.get())->AddVarint(1000, 1);
    expectEqual(*base, *unknown, false);
  }
}

// ---- Canonical equivalence, from Unicode's own test data --------------------

std::string utf8(const std::string& codePoints) {
  // Turns hex code points separated by spaces into UTF-8. For 00E9, the top bits 0xE9 >> 6 = 3
  // give 0xC3 and the low six, 0x29, give 0xA9.
  std::string out;
  std::istringstream in(codePoints);
  std::string word;
  while (in >> word) {
    const auto cp = static_cast<std::uint32_t>(std::stoul(word, nullptr, 16));
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // Four bytes from 0x10000 up: 1F600 becomes F0 9F 98 80.
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Each line holds c1;c2;c3;c4;c5 with c1, c2 and c3 canonically equivalent
// (c3 the decomposed form) and c4 and c5 too; c1 and c5 are equivalent
// exactly when c3 and c5 are the same.
TEST(Equality, NormalizationTestPairsInHostsAndTitles) {
  // unicode-data, installed by make deps, ships the file compressed.
  std::unique_ptr<FILE, decltype(&::pclose)> pipe(::popen("bzcat /usr/share/unicode/NormalizationTest.txt.bz2", "r"),
                                                  &::pclose);
  // Checks only that the pipe was opened. When the data file or bzcat is missing the shell still
  // starts and the text stays empty, which the line count at the end catches.
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;) text.append(buf, n);
  std::istringstream in(text);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    // Skips comments and the headings of the data's parts, which start with @.
    if (line.empty() || line[0] == '#' || line[0] == '@') continue;
    std::vector<std::string> c;
    std::istringstream fields(line);
    std::string field;
    // Stops after five columns, so the remark at the end of a line is never read as code points.
    for (int k = 0; k < 5 && std::getline(fields, field, ';'); ++k) c.push_back(utf8(field));
    ASSERT_EQ(c.size(), 5u) << line;
    ++lines;
    // Indexes from 0, hence the + 1 in the message: {3, 4} stands for c4 and c5.
    const std::pair<int, int> equivalent[] = {{0, 1}, {0, 2}, {1, 2}, {3, 4}};
    for (auto [x, y] : equivalent) {
      v1::Destination a, b;
      a.set_host(c[x]);
      b.set_host(c[y]);
      v1::PageState p, q;
      p.set_title(c[x]);
      q.set_title(c[y]);
      if (!equal(a, b) || hashOf(a) != hashOf(b) || !equal(p, q) || hashOf(p) != hashOf(q))
        ADD_FAILURE() << "columns " << x + 1 << " and " << y + 1 << " of: " << line;
    }
    v1::Destination first, fifth;
    first.set_host(c[0]);
    fifth.set_host(c[4]);
    // Columns 3 and 5 are fully decomposed, so comparing their bytes is enough. For the ligature
    // U+FB01, c3 is the ligature and c5 the letters f and i, so first and fifth must be unequal:
    // compatibility alone does not count.
    if (equal(first, fifth) != (c[2] == c[4])) ADD_FAILURE() << "columns 1 and 5 of: " << line;
  }
  // Keeps an empty or cut-off data file from passing with few or no lines checked.
  EXPECT_GT(lines, 10000);
}

}  // namespace
}  // namespace norvo::corebridge
