/*
 * Turns names and other text into something that fits on one message line. PrintableText walks the
 * input, copies printable ASCII and whole valid UTF-8 characters, and writes the rest as backslash
 * escapes. OneLine and ShortList run their input through it before they measure or cut, so their
 * limits count escaped bytes, not original ones.
 */
#include "cli/MessageLine.h"

#include <cstdio>

#include "cli/Text.h"

namespace {

// The length of the valid UTF-8 character at text[i], 0 when there is none.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A character cut short by the end of the text counts as invalid. The test has to stand before
  // the reads of the following bytes, which would otherwise run past the view.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

void AppendHex(std::string& out, const char* format, unsigned value) {
  char code[8];
  std::snprintf(code, sizeof code, format, value);
  out += code;
}

// The longest head of `text` of at most `bytes` that ends between characters.
std::string_view Head(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[end] is the first byte dropped. While it is a continuation byte the cut lies inside a
  // character, so it moves back: for 61 C3 A9 and 2 bytes, A9 moves the end to 1.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\r') {
      out += "\\r";
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (c < 0x80) {
      AppendHex(out, "\\x%02x", c);
      ++i;
    } else if (const std::size_t length = Utf8Length(text, i); length == 0) {
      // One byte is consumed, so the next is examined afresh and may start a valid character.
      AppendHex(out, "\\x%02x", c);
      ++i;
    } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      AppendHex(out, "\\u%04x", static_cast<unsigned char>(text[i + 1]));  // U+0080..U+009F
      i += 2;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string OneLine(std::string_view text) {
  std::string line = PrintableText(text);
  if (line.size() <= kMaxLineBytes) return line;
  const std::size_t total = line.size();
  line.resize(Head(line, kMaxLineBytes).size());
  return Concat(line, "... (", std::to_string(total - line.size()), " more bytes)");
}

void ShortList::Add(std::string_view item) {
  // Once one item is counted, later ones are counted too, even short ones that would fit, so the
  // items shown are the first ones added.
  if (left_ > 0) {
    ++left_;
    return;
  }
  const std::string shown = PrintableText(item);
  if (!text_.empty() && text_.size() + 2 + shown.size() > budget_) {
    ++left_;
    return;
  }
  if (!text_.empty()) text_ += ", ";
  // Reached when text_ was empty, since a longer list has already turned such an item away. The
  // dots come on top of the budget.
  if (shown.size() > budget_) {
    text_ += Concat(Head(shown, budget_), "...");
  } else {
    text_ += shown;
  }
}

std::string ShortList::Text() const {
  return left_ == 0 ? text_ : Concat(text_, " and ", std::to_string(left_), " more");
}
