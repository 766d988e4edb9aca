/*
 * Tests the JSON string escaping under its three rules (Plain, String2, String3) in two ways:
 * fixed cases, and sweeps that put every byte value at every offset, checked against reference
 * lambdas written in the test. The other tests cover line-by-line output, the order of object
 * members, iOS escaping, Base64 line cutting, file MD5 and sub-list extraction. The sweeps move
 * each byte across the many-bytes-at-a-time scan of AppendJsonEscaped and AppendJsonLines, so
 * every alignment is exercised.
 */
#include <gtest/gtest.h>

#include "platform/files/TextFile.h"
#include "service/ServerJson.h"
#include "tests/support/TempDir.h"

// As the cases show, Plain escapes only the double quote. String2 also escapes backslash, slash,
// CR and LF. String3 additionally writes TAB, VT and 0x01 as \t, while 0x02 and non-ASCII bytes
// pass unchanged under all three rules.
TEST(ServerJson, TheThreeStringRules) {
  struct Case {
    std::string text, plain, rule2, rule3;
  } cases[] = {
      {"a\"b\\c/d\r\n", "\"a\\\"b\\c/d\r\n\"", "\"a\\\"b\\\\c\\/d\\r\\n\"",
       "\"a\\\"b\\\\c\\/d\\r\\n\""},
      {"x\ty", "\"x\ty\"", "\"x\ty\"", "\"x\\ty\""},
      {"\v\x01\x02", "\"\v\x01\x02\"", "\"\v\x01\x02\"", "\"\\t\\t\x02\""},
      {"", "\"\"", "\"\"", "\"\""},
      {"č ž", "\"č ž\"", "\"č ž\"", "\"č ž\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonString(c.text, TJsonRule::Plain), c.plain) << c.text;
    EXPECT_EQ(JsonString(c.text, TJsonRule::String2), c.rule2) << c.text;
    EXPECT_EQ(JsonString(c.text, TJsonRule::String3), c.rule3) << c.text;
  }
}

// Every byte value at every place of an eight-byte word, and next to bytes
// just beside the escaped ones, escapes as the rule's table says.
TEST(ServerJson, EveryByteAtEveryPlaceOfAWord) {
  // Reference table for a single byte. Under String2, the TAB, VT and 0x01 cases leave the switch
  // without returning and fall through to the raw byte; only String3 maps them to \t.
  auto escaped = [](unsigned char c, TJsonRule rule) -> std::string {
    if (c == '"') return "\\\"";
    if (rule == TJsonRule::Plain) return std::string(1, static_cast<char>(c));
    switch (c) {
      case '\\':
        return "\\\\";
      case '/':
        return "\\/";
      case '\r':
        return "\\r";
      case '\n':
        return "\\n";
      case '\t':
      case '\v':
      case '\x01':
        if (rule == TJsonRule::String3) return "\\t";
    }
    return std::string(1, static_cast<char>(c));
  };
  for (TJsonRule rule : {TJsonRule::Plain, TJsonRule::String2, TJsonRule::String3}) {
    for (int c = 0; c < 256; ++c) {
      // The byte sits at position at and the '0' at at+1, so at stops at 16. For example, at=16
      // gives 16 fillers, the byte, '0' and 19-16-2=1 trailing filler, which totals 19.
      for (size_t at = 0; at < 17; ++at) {
        std::string text(19, '\x0E');  // beside CR and below the other escapes
        text[at] = static_cast<char>(c);
        text[at + 1] = '0';
        std::string expected = std::string(at, '\x0E') +
                               escaped(static_cast<unsigned char>(c), rule) + "0" +
                               std::string(19 - at - 2, '\x0E');
        std::string out;
        AppendJsonEscaped(out, text, rule);
        ASSERT_EQ(out, expected) << static_cast<int>(rule) << " byte " << c << " at " << at;
      }
    }
  }
}

// Long runs are scanned many bytes at a time: every byte value at every
// place of a run that spans several such steps escapes as it does alone, and
// as whole lines every line break comes out as CR LF.
TEST(ServerJson, EveryByteAtEveryPlaceOfALongRun) {
  for (TJsonRule rule : {TJsonRule::Plain, TJsonRule::String2, TJsonRule::String3}) {
    // AppendJsonLines ends each line with CR LF, written as escapes under String2 and String3.
    const std::string lineBreak = rule == TJsonRule::Plain ? "\r\n" : "\\r\\n";
    for (int c = 0; c < 256; ++c) {
      std::string alone;
      AppendJsonEscaped(alone, std::string(1, static_cast<char>(c)), rule);
      const bool isBreak = c == '\r' || c == '\n';
      // The text has 71 bytes, so after holds 70-at bytes. For example, at=69 leaves one trailing
      // 'a'.
      for (size_t at = 0; at < 70; ++at) {
        std::string text(71, 'a');
        text[at] = static_cast<char>(c);
        const std::string before(at, 'a'), after(70 - at, 'a');
        std::string out;
        AppendJsonEscaped(out, text, rule);
        ASSERT_EQ(out, before + alone + after)
            << static_cast<int>(rule) << " byte " << c << " at " << at;
        out.clear();
        AppendJsonLines(out, text, rule);
        // A lone CR or LF becomes a line break. Because the text has no final break, one CR LF is
        // always added after the last line.
        ASSERT_EQ(out, before + (isBreak ? lineBreak : alone) + after + lineBreak)
            << static_cast<int>(rule) << " byte " << c << " at " << at;
      }
    }
  }
}

// Whole lines: each line escaped alone and followed by CR LF, whatever break
// ended it, also where a break straddles the steps of the scan.
TEST(ServerJson, LinesEndInCrLfWhateverBreakEndedThem) {
  // Reference splitting: CR, LF or CR LF (counted once) each end a line. For example, "a\n\rb"
  // yields a, an empty line and b, each followed by CR LF. A trailing break adds no extra line,
  // and empty text yields nothing.
  auto byLines = [](std::string_view text, TJsonRule rule) {
    std::string out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\r' && text[i] != '\n') continue;
      AppendJsonEscaped(out, text.substr(start, i - start), rule);
      AppendJsonEscaped(out, "\r\n", rule);
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
    if (start < text.size()) {
      AppendJsonEscaped(out, text.substr(start), rule);
      AppendJsonEscaped(out, "\r\n", rule);
    }
    return out;
  };
  const std::string texts[] = {"",     "a",        "a\r\nb",           "a\rb",
                               "a\nb", "a\r\r\nb", "a\n\rb",           "a\n\n\r\r",
                               "\r\n", "x\r",      "\t/\"\\\x01\v\r\n"};
  for (TJsonRule rule : {TJsonRule::Plain, TJsonRule::String2, TJsonRule::String3}) {
    for (const std::string& t : texts) {
      // The lead bytes shift each break to a different offset of the scan steps. The lead%3
      // trailing bytes test lines that end without a break.
      for (size_t lead = 0; lead < 40; ++lead) {
        const std::string text = std::string(lead, 'z') + t + std::string(lead % 3, 'y');
        // The prefix checks that the output is appended to existing content, not overwritten.
        std::string out = "kept";
        AppendJsonLines(out, text, rule);
        ASSERT_EQ(out, "kept" + byLines(text, rule))
            << static_cast<int>(rule) << " lead " << lead << " text " << t;
      }
    }
  }
}

// Members come out in the order they were added. Numbers are written unquoted, and array items can
// mix objects and strings under their own rule.
TEST(ServerJson, ObjectsKeepTheirOrder) {
  TJsonObject o;
  EXPECT_EQ(o.ToString(), "{}");
  TJsonArray images;
  TJsonObject image;
  image.AddString("filename", "a.png");
  images.AddObject(image);
  images.AddString("x/y", TJsonRule::String2);
  o.AddString("ok", "1");
  o.AddNumber("status", -3);
  o.AddArray("images", images);
  o.AddString("error", "", TJsonRule::String2);
  EXPECT_EQ(o.ToString(),
            "{\"ok\":\"1\",\"status\":-3,\"images\":[{\"filename\":\"a.png\"},\"x\\/y\"],"
            "\"error\":\"\"}");
}

// In these cases, TAB, VT, 0x01, CR and LF come out as escapes. Surrounding spaces and control
// bytes are dropped, so the third case reduces to x.
TEST(ServerJson, EscapeForIOS) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"QUJD\r\nREVG\r\n", "QUJD\\r\\nREVG\\r\\n"},
      {" \t\x01 ab\vc \r\n", "\\t\\t ab\\tc \\r\\n"},
      {"  \x02 x \x1f", "x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeForIOS(c.in), c.out) << c.in;
}

// 57 bytes encode to exactly 76 characters, one full line, plus CR LF for 78. With 58 bytes, the
// last byte spills into a second line, "YQ==".
TEST(ServerJson, Base64TextCutsLinesOf76) {
  EXPECT_EQ(Base64Text(""), "");
  std::string one = Base64Text(std::string(57, 'a'));
  EXPECT_EQ(one.size(), 78u);
  EXPECT_EQ(one.substr(76), "\r\n");
  std::string two = Base64Text(std::string(58, 'a'));
  EXPECT_EQ(two, one.substr(0, 76) + "\r\n" + "YQ==\r\n");
  EXPECT_EQ(Base64Text("foobar"), "Zm9vYmFy\r\n");
}

// The digest is uppercase hexadecimal. A missing file raises rtl::Exception naming the path.
TEST(ServerJson, FileMD5) {
  testing_support::TempDir dir;
  dir.Write("empty", "");
  dir.Write("abc", "abc");
  EXPECT_EQ(FileMD5(dir / "empty"), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(FileMD5(dir / "abc"), "900150983CD24FB0D6963F7D28E17F72");
  try {
    FileMD5(dir / "missing");
    FAIL();
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + (dir / "missing") +
                                         "\". The system cannot find the file specified");
  }
}

// Without an end marker, or with the end marker before the begin marker, the result is empty. With
// repeated markers, the result runs from after the last begin marker to before the last end
// marker. Without a begin marker, the first line is dropped as well.
TEST(ServerJson, GetSubList) {
  using V = std::vector<std::string>;
  struct Case {
    V lines;
    V expected;
  } cases[] = {
      {{"x", "app begin", "A=1", "app end"}, {"A=1"}},
      {{"x", "app begin", "A=1"}, {}},               // no end marker
      {{"x", "y", "A=1", "app end"}, {"y", "A=1"}},  // no begin marker
      {{"app begin", "1", "app begin", "2", "app end", "3", "app end"}, {"2", "app end", "3"}},
      {{"app end", "app begin", "A"}, {}},  // end before begin
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(GetSubList(c.lines, "app begin", "app end"), c.expected);
  // A line equal to both markers counts as the begin marker only.
  EXPECT_EQ(GetSubList({"m", "a", "m"}, "m", "m"), V{});
}
