#include "util/text_escape.h"

#include <gtest/gtest.h>

#include <string>

TEST(text_escape, json_escape_table) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"a\\b", "a\\\\b"},
      {"tab\there", "tab\\there"},
      {"nl\ncr\r", "nl\\ncr\\r"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},  // bytes 0x80 and up pass unchanged
  };
  for (const Case& c : cases) {
    char buf[128];
    size_t n = json_escape(buf, sizeof(buf), c.in.c_str());
    EXPECT_EQ(std::string(buf, n), c.out) << c.in;
  }
  // Cut silently: the escaped length plus 6 never reaches the capacity.
  char small[16];
  json_escape(small, sizeof(small), std::string(40, 'x').c_str());
  EXPECT_EQ(std::string(small), std::string(10, 'x'));
  json_escape(small, sizeof(small), "\x01\x01\x01");
  EXPECT_EQ(std::string(small), "\\u0001\\u0001");
}

// The terminal's form is never cut, however long the text or however many
// bytes need escaping.
TEST(text_escape, escaped_whole) {
  EXPECT_EQ(terminal_escaped(nullptr), "");
  EXPECT_EQ(terminal_escaped("\x1b]0;x\x07"), "\\u001b]0;x\\u0007");
  const std::string controls(300, '\x1b');
  std::string want;
  for (int i = 0; i < 300; i++) want += "\\u001b";
  EXPECT_EQ(terminal_escaped(controls.c_str()), want);
}

// On the terminal only the bytes that act there are escaped: a quoted name or
// a path with a backslash reads as it was written, DEL does not.
TEST(text_escape, the_terminal_form_leaves_quotes_and_backslashes) {
  EXPECT_EQ(terminal_escaped("mod \"a\\b\"\t\x7f"), "mod \"a\\b\"\\t\\u007f");
}

// Outside text quoted in a message keeps the line readable: a value of
// megabytes becomes its first 80 bytes and "...", never half a character,
// and what acts on a terminal is escaped after the cut.
TEST(text_escape, excerpt_cuts_long_text_on_a_character) {
  const std::string e_acute = "\xc3\xa9";  // two bytes
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"short key", "short key"},
      {std::string(80, 'k'), std::string(80, 'k')},
      {std::string(81, 'k'), std::string(80, 'k') + "..."},
      {std::string(5 << 20, 'k'), std::string(80, 'k') + "..."},
      // The 80th byte would be the first half of a character: cut before it.
      {std::string(79, 'k') + e_acute + "tail", std::string(79, 'k') + "..."},
      {std::string(78, 'k') + e_acute + "tail", std::string(78, 'k') + e_acute + "..."},
      // Escaped after the cut: the escape counts no bytes of the limit.
      {"\x1b[2J" + std::string(100, 'k'), "\\u001b[2J" + std::string(76, 'k') + "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(terminal_excerpt(c.in), c.out) << c.in.substr(0, 100);
  EXPECT_EQ(terminal_excerpt("abcdef", 3), "abc...");
}
