// What the tool prints about files is made of names it did not choose:
// channel, layer and part names and paths can hold newlines, escape sequences
// or a million entries. These keep each message one line of bounded length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Longest list shown in a message before the rest is counted, in bytes.
inline constexpr std::size_t kListBudget = 300;
// Longest line printed, in bytes, before it is cut.
inline constexpr std::size_t kMaxLineBytes = 4096;

// `text` with control characters escaped (\n, \r, \t, \xNN; the C1 controls
// of UTF-8 as \uNNNN) and bytes that are no UTF-8 as \xNN; the rest unchanged.
std::string PrintableText(std::string_view text);

// `text` as one printable line of at most kMaxLineBytes (plus the count of
// what was cut).
std::string OneLine(std::string_view text);

// Items joined with ", " while they fit `budget` bytes; the rest counted:
// "a, b, c and 99997 more". Items are made printable.
class ShortList {
 public:
  explicit ShortList(std::size_t budget = kListBudget) : budget_(budget) {}
  void Add(std::string_view item);
  bool empty() const { return text_.empty() && left_ == 0; }
  std::string Text() const;

 private:
  std::size_t budget_;
  std::string text_;
  std::size_t left_ = 0;
};
