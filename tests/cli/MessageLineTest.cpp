/*
 * Pins down how text of unknown content and length is made fit for a one-line message: unsafe
 * bytes become visible escapes, and long lines and lists are cut with a count of what was left
 * out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cli/MessageLine.h"

namespace {

TEST(MessageLine, ControlBytesAndBrokenUtf8AreEscaped) {
  struct Case {
    // Strings, not char pointers, because one case holds a NUL byte, kept by its explicit length
    // of 8.
    std::string text, shown;
  };
  const Case cases[] = {
      {"diffuse.R", "diffuse.R"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"x\x1b]0;title\x07y", "x\\x1b]0;title\\x07y"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},  // UTF-8 kept
      {"csi\xc2\x9b" "2J", "csi\\u009b2J"},  // a C1 control in UTF-8
      {"lone\x9b" "2J", "lone\\x9b2J"},      // a C1 byte that is no UTF-8
      {"cut\xe2\x82", "cut\\xe2\\x82"},
      {"over\xc0\xaf", "over\\xc0\\xaf"},
      {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrintableText(c.text), c.shown);
    // This holds because a backslash in the input is itself left unescaped.
    EXPECT_EQ(PrintableText(PrintableText(c.text)), c.shown);  // escaping twice changes nothing
  }
}

TEST(MessageLine, LinesAndListsAreBounded) {
  const std::string huge(10 * 1000 * 1000, 'n');
  const std::string line = OneLine("velund: " + huge + "\nsecond");
  EXPECT_LT(line.size(), kMaxLineBytes + 40);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // The count is of escaped bytes: 8 for the prefix, then the name, then 8 for "\n" as two
  // characters plus "second".
  EXPECT_NE(line.find("... (" + std::to_string(8 + huge.size() + 8 - kMaxLineBytes) + " more bytes)"),
            std::string::npos)
      << line.substr(line.size() - 40);
  // A cut never splits a character.
  const std::string wide = OneLine(std::string(kMaxLineBytes - 1, 'x') + "\xc3\xa9\xc3\xa9");
  // The first two-byte character would straddle the limit, so it is dropped whole and the line
  // ends one byte short.
  EXPECT_EQ(wide.rfind(std::string(kMaxLineBytes - 1, 'x') + "... (4 more bytes)", 0), 0u);
  EXPECT_EQ(wide.size(), kMaxLineBytes - 1 + 18);

  ShortList few;
  for (const char* name : {"R", "G", "B"}) few.Add(name);
  EXPECT_EQ(few.Text(), "R, G, B");
  ShortList many;
  for (int i = 0; i < 1000000; ++i) many.Add("layer" + std::to_string(i));
  const std::string text = many.Text();
  EXPECT_LE(text.size(), kListBudget + 20);
  EXPECT_EQ(text.rfind("layer0, layer1, layer2", 0), 0u);
  // No name contains a comma, so the commas plus one give the names shown.
  const std::size_t shown = static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
  EXPECT_NE(text.find(" and " + std::to_string(1000000 - shown) + " more"), std::string::npos) << text;
  ShortList one;
  one.Add(std::string(5000, 'z') + "\n");
  // A lone name over the budget is cut, not dropped.
  EXPECT_EQ(one.Text(), std::string(kListBudget, 'z') + "...");
  EXPECT_TRUE(ShortList().empty());
}

}  // namespace
