#include "base/plist_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace norvo::base {
namespace {

// A binary list of one dictionary, {key: "v"}, laid out by hand: the
// dictionary, the key and the value, the offset table and the trailer.
std::string oneKeyList(const std::string& key) {
  std::string list = "bplist00";
  list += "\xD1\x01\x02";                                    // object 0: a dictionary of one, refs 1 and 2
  const auto keyAt = static_cast<char>(list.size());
  list += static_cast<char>(0x50 | key.size()) + key;      // object 1: the key, ASCII
  const auto valueAt = static_cast<char>(list.size());
  list += "\x51v";                                           // object 2: "v"
  const auto tableAt = static_cast<char>(list.size());
  list += std::string{'\x08', keyAt, valueAt};
  list += std::string(6, '\0') + "\x01\x01";                 // offsets and refs of one byte
  list += std::string(7, '\0') + "\x03" + std::string(8, '\0') + std::string(7, '\0') + tableAt;
  return list;
}

TEST(PlistGuard, WhatLibplistStopsTheProcessOnIsNotGivenToIt) {
  struct Case {
    const char* name;
    std::string bytes;
    bool readable;
  };
  const Case cases[] = {
      {"XML", "<?xml version=\"1.0\"?><plist><dict/></plist>", true},
      {"XML with a NUL", std::string("<plist><string>a\0b</string></plist>", 35), false},
      {"a binary list", oneKeyList("key"), true},
      {"a binary list whose key holds a NUL", oneKeyList(std::string("k\0y", 3)), false},
      {"a binary list cut short", oneKeyList("key").substr(0, 30), false},
      {"a binary list with a table past its objects", [] {
         std::string l = oneKeyList("key");
         l.back() = '\x7f';
         return l;
       }(),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(libplistCanRead(c.bytes), c.readable) << c.name;
}

}  // namespace
}  // namespace norvo::base
