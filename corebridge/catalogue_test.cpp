// The generated types against the catalogue of messages the app and the core
// agreed on (testdata/catalogue.txt). The schema is the wire contract: a
// difference is reported here, never patched over on one side.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "norvo/core/v1/core.pb.h"

namespace norvo::corebridge {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

struct Catalogue {
  // message -> field number -> "name type [repeated] [oneof]"
  std::map<std::string, std::map<int, std::string>> messages;
  // enum ("FileOp.Kind") -> value names in number order from 0
  std::map<std::string, std::vector<std::string>> enums;
  std::map<std::string, std::set<int>> reserved;
};

Catalogue readCatalogue() {
  Catalogue c;
  std::ifstream in(NORVO_TEST_DATA "/catalogue.txt");
  EXPECT_TRUE(in.good());
  std::string line, message, enumName;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "message") {
      words >> message;
      enumName.clear();
      c.messages[message];
    } else if (first == "enum") {
      words >> enumName;
      message.clear();
    } else if (first == "reserved") {
      std::string owner;
      int number = 0;
      words >> owner >> number;
      c.reserved[owner].insert(number);
    } else {
      const int number = std::stoi(first);
      std::string rest;
      std::getline(words >> std::ws, rest);
      if (!message.empty()) {
        c.messages[message][number] = rest;
      } else {
        auto& values = c.enums[enumName];
        EXPECT_EQ(number, static_cast<int>(values.size())) << enumName << " numbers its values densely";
        values.push_back(rest);
      }
    }
  }
  return c;
}

std::string typeOf(const FieldDescriptor* f) {
  if (f->message_type()) return f->message_type()->full_name();
  if (f->enum_type()) return f->enum_type()->full_name();
  return f->type_name();
}

std::string describeField(const FieldDescriptor* f) {
  std::string s = f->name() + " " + typeOf(f);
  if (f->is_repeated()) s += " repeated";
  if (f->real_containing_oneof()) {
    EXPECT_EQ(f->real_containing_oneof()->name(), "kind") << f->full_name();
    s += " oneof";
  }
  return s;
}

const FileDescriptor* coreFile() { return core::v1::CoreToApp::descriptor()->file(); }

TEST(Catalogue, EveryMessageAndFieldIsTheAgreedOne) {
  const Catalogue c = readCatalogue();
  const FileDescriptor* file = coreFile();
  EXPECT_EQ(file->package(), "norvo.core.v1");
  EXPECT_EQ(file->message_type_count(), 96);
  EXPECT_EQ(c.messages.size(), 96u);
  EXPECT_EQ(file->enum_type_count(), 0) << "every enum is nested in its message";

  std::set<std::string> schemaNames;
  for (int i = 0; i < file->message_type_count(); ++i) {
    const Descriptor* d = file->message_type(i);
    schemaNames.insert(d->name());
    EXPECT_EQ(d->nested_type_count(), 0) << d->name() << " has no nested messages";
    auto want = c.messages.find(d->name());
    if (want == c.messages.end()) {
      ADD_FAILURE() << d->name() << " is in the schema but not in the catalogue";
      continue;
    }
    std::map<int, std::string> have;
    for (int k = 0; k < d->field_count(); ++k) have[d->field(k)->number()] = describeField(d->field(k));
    for (const auto& [number, field] : want->second) {
      auto it = have.find(number);
      EXPECT_TRUE(it != have.end() && it->second == field)
          << d->name() << " field " << number << ": the catalogue has \"" << field << "\", the schema "
          << (it == have.end() ? std::string("none") : "\"" + it->second + "\"");
    }
    for (const auto& [number, field] : have)
      EXPECT_TRUE(want->second.contains(number)) << d->name() << " field " << number << " \"" << field
                                                 << "\" is not in the catalogue";
    // Fields are declared in ascending number, which equality and encoding rely on.
    for (int k = 1; k < d->field_count(); ++k)
      EXPECT_LT(d->field(k - 1)->number(), d->field(k)->number()) << d->name();
  }
  for (const auto& [name, fields] : c.messages)
    EXPECT_TRUE(schemaNames.contains(name)) << name << " is in the catalogue but not in the schema";
}

TEST(Catalogue, FourOneofsWithTheirCases) {
  std::map<std::string, int> cases;
  for (int i = 0; i < coreFile()->message_type_count(); ++i) {
    const Descriptor* d = coreFile()->message_type(i);
    EXPECT_LE(d->real_oneof_decl_count(), 1) << d->name();
    EXPECT_EQ(d->oneof_decl_count(), d->real_oneof_decl_count()) << d->name() << " has no optional fields";
    if (d->real_oneof_decl_count() == 1) cases[d->name()] = d->oneof_decl(0)->field_count();
  }
  EXPECT_EQ(cases, (std::map<std::string, int>{{"AppToCore", 51}, {"CoreToApp", 39}, {"Question", 4}, {"Answer", 4}}));
}

TEST(Catalogue, TenNestedEnumsWithTheirValuesInOrder) {
  const Catalogue c = readCatalogue();
  std::map<std::string, std::vector<std::string>> schema;
  for (int i = 0; i < coreFile()->message_type_count(); ++i) {
    const Descriptor* d = coreFile()->message_type(i);
    for (int e = 0; e < d->enum_type_count(); ++e) {
      const EnumDescriptor* en = d->enum_type(e);
      auto& values = schema[d->name() + "." + en->name()];
      for (int v = 0; v < en->value_count(); ++v) {
        EXPECT_EQ(en->value(v)->number(), v) << en->full_name();
        values.push_back(en->value(v)->name());
      }
    }
  }
  EXPECT_EQ(schema.size(), 10u);
  EXPECT_EQ(schema, c.enums);
}

TEST(Catalogue, OnlyHostKeysReservesANumber) {
  const Catalogue c = readCatalogue();
  std::map<std::string, std::set<int>> schema;
  for (int i = 0; i < coreFile()->message_type_count(); ++i) {
    const Descriptor* d = coreFile()->message_type(i);
    EXPECT_EQ(d->reserved_name_count(), 0) << d->name();
    for (int r = 0; r < d->reserved_range_count(); ++r)
      for (int n = d->reserved_range(r)->start; n < d->reserved_range(r)->end; ++n) schema[d->name()].insert(n);
  }
  EXPECT_EQ(schema, c.reserved);
  EXPECT_EQ(schema, (std::map<std::string, std::set<int>>{{"HostKeys", {4}}}));
}

}  // namespace
}  // namespace norvo::corebridge
