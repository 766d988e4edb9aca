// Table files read as streams of lines, lenient Base64 and the names taken
// from requests.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/os/Crypto.h"
#include "platform/files/TextFile.h"
#include "service/FileBlocks.h"
#include "service/ServerJson.h"
#include "service/TableFile.h"
#include "service/TableTransfer.h"
#include "service/TransferFiles.h"
#include "tests/support/TempDir.h"

namespace {

struct Read {
  std::vector<std::string> lines;  // decoded
  std::string md5;
};

// Reads a file the way the service does: each line through Next, then decoded, then the checksum
// through FinishMd5, so one call covers splitting, decoding and summing together.
Read ReadAll(const std::string& file) {
  TTableLineReader reader(file, true);
  Read r;
  std::string_view line;
  while (reader.Next(line)) r.lines.push_back(reader.Decode(line));
  // Checked after Next has returned false, so LinesRead must count every line handed out and none
  // more.
  EXPECT_EQ(reader.LinesRead(), r.lines.size());
  r.md5 = reader.FinishMd5();
  return r;
}

using Lines = std::vector<std::string>;

}  // namespace

// The cases show CR, LF and CR LF each ending a line, no empty line after a final break, "\n\r" as
// two breaks with an empty line between them, bytes without a mark decoded as CP1250, and a UTF-8
// or UTF-16 mark choosing the encoding without reaching the lines.
TEST(TableLineReader, SplitsAtEveryLineBreakAndDecodes) {
  testing_support::TempDir dir;
  struct Case {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
      {"\r\n", {""}},
      {"a\r\n\r\n", {"a", ""}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\r\nb\n\n", {"a", "", "b", ""}},
      {"\xE8\x9A\x9E;\xC8", {"\xC4\x8D\xC5\xA1\xC5\xBE;\xC4\x8C"}},  // CP1250 č š ž ; Č
      {"\xEF\xBB\xBF\xC4\x8D\r\nx", {"\xC4\x8D", "x"}},              // UTF-8 with its mark
      {"\xEF\xBB\xBF"
       "a\xFF"
       "b",
       {"a\xEF\xBF\xBD"
        "b"}},  // malformed UTF-8
      {std::string("\xFF\xFE"
                   "a\0\r\0\n\0\x0D\x01",
                   10),
       {"a", "\xC4\x8D"}},                                 // UTF-16 LE
      {std::string("\xFE\xFF\0b\0\n\0c", 8), {"b", "c"}},  // UTF-16 BE
  };
  // Each case rewrites the same t.csv, so no case sees another's bytes.
  for (const auto& c : cases) {
    const std::string file = dir.Write("t.csv", c.bytes);
    Read r = ReadAll(file);
    EXPECT_EQ(r.lines, c.lines) << testing::PrintToString(c.bytes);
    // The sum is over the raw file, mark and line breaks included, not over the decoded lines.
    EXPECT_EQ(r.md5, crypto::Md5Hex(c.bytes));
  }
}

TEST(TableLineReader, LinesAcrossBlocks) {
  // Lines longer than a block, and a CR LF split between two blocks.
  testing_support::TempDir dir;
  // 1 << 20 is 1048576 bytes; a first line one byte shorter puts its CR last in a 1 MiB block and
  // its LF first in the next, so the reader must pair them across the boundary.
  const size_t block = 1 << 20;
  std::string first(block - 1, 'x');
  // The 3 MiB line ends in a lone CR followed by "z", so that CR is a break of its own; the final
  // CR ends "z" and adds no fourth line.
  std::string bytes = first + "\r\n" + std::string(3 * block, 'y') + "\rz\r";
  Read r = ReadAll(dir.Write("t.csv", bytes));
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0], first);
  EXPECT_EQ(r.lines[1], std::string(3 * block, 'y'));
  EXPECT_EQ(r.lines[2], "z");
  EXPECT_EQ(r.md5, crypto::Md5Hex(bytes));

  // Only CR breaks in a large file: every line found once.
  std::string crOnly;
  // With only CR breaks, a CR at a block end cannot be resolved until the next block arrives;
  // 300000 lines give many such ends, and the count shows none is lost or doubled.
  for (int i = 0; i < 300000; ++i) crOnly += "l" + std::to_string(i) + "\r";
  r = ReadAll(dir.Write("cr.csv", crOnly));
  ASSERT_EQ(r.lines.size(), 300000u);
  EXPECT_EQ(r.lines[123456], "l123456");
}

// Size and FinishMd5 work before any Next, so FinishMd5 must read and sum the whole file by
// itself.
TEST(TableLineReader, ChecksumWithoutReadingLinesAndMissingFile) {
  testing_support::TempDir dir;
  const std::string bytes = "\xEF\xBB\xBFone\r\ntwo\r\n";
  TTableLineReader reader(dir.Write("t.csv", bytes), true);
  EXPECT_EQ(reader.Size(), bytes.size());
  EXPECT_EQ(reader.FinishMd5(), crypto::Md5Hex(bytes));
  // The constant is the MD5 of zero bytes in upper-case hex, the form Md5Hex gives.
  EXPECT_EQ(ReadAll(dir.Write("e.csv", "")).md5, "D41D8CD98F00B204E9800998ECF8427E");
  // A missing file fails in the constructor, before any line is asked for.
  EXPECT_THROW(TTableLineReader reader2(dir.path() + "missing.csv"), platform::EFOpenError);
}

TEST(Base64Lenient, SkipsEverythingOutsideTheAlphabet) {
  // The explicit length 52 keeps the leading NUL, which a plain C string would end at.
  const std::string bytes =
      std::string("\0\x01\xFEhello world, 58 bytes long for two Base64 lines!!", 52);
  const std::string plain = crypto::Base64Encode(bytes);
  std::string broken;
  // Every 7 characters gets CR LF, space, tab and '*', none of them in the Base64 alphabet, so the
  // lenient decoder must skip all of them.
  for (size_t i = 0; i < plain.size(); i += 7) broken += plain.substr(i, 7) + "\r\n \t*";
  EXPECT_EQ(Base64DecodeLenient(plain), bytes);
  EXPECT_EQ(Base64DecodeLenient(broken), bytes);
  EXPECT_EQ(Base64DecodeLenient(""), "");
  // One, two and no padding characters give one, two and three bytes; a lone "T" carries only 6
  // bits, not a whole byte, and gives nothing.
  EXPECT_EQ(Base64DecodeLenient("TQ=="), "M");
  EXPECT_EQ(Base64DecodeLenient("TWE="), "Ma");
  EXPECT_EQ(Base64DecodeLenient("TWFu"), "Man");
  EXPECT_EQ(Base64DecodeLenient("T"), "");
}

// The message a call raises ("<none>" when it raises nothing).
template <typename F>
std::string MessageOf(F call) {
  // Only rtl::Exception is caught, so any other exception still ends the test.
  try {
    call();
  } catch (const rtl::Exception& e) {
    return e.what();
  }
  return "<none>";
}

TEST(RequestNames, OneNameOrAClearError) {
  // ".." is refused but "..a" (at 442) is accepted, so the check is on whole names and separators,
  // not on a leading "..".
  for (std::string bad : {"", ".", "..", "a/b", "../x", "a\\b", "/etc"})
    EXPECT_EQ(MessageOf([&] { CheckName(bad, "filename"); }),
              "Invalid filename \"" + bad + "\": it must be one file name");
  EXPECT_EQ(CheckName("Items.csv", "filename"), "Items.csv");
  EXPECT_EQ(CheckName("..a", "filename"), "..a");
  // RowFolder refuses an empty path, adds one trailing slash only when it is missing, and refuses
  // relative paths and a drive path.
  EXPECT_EQ(MessageOf([] { RowFolder("", "AppPath"); }), "AppPath is not set for this terminal");
  EXPECT_EQ(RowFolder("/x/y", "AppPath"), "/x/y/");
  EXPECT_EQ(RowFolder("/x/y/", "AppPath"), "/x/y/");
  for (std::string relative : {"x", "D:\\in", "./x", "../x"})
    EXPECT_EQ(MessageOf([&] { RowFolder(relative, "ToTerminalPath"); }),
              "ToTerminalPath \"" + relative + "\" is not a full folder path");
  // "99999999999" is refused with the non-numbers, so the accepted range stops short of it.
  for (std::string bad : {"", "x", "-1", "1.5", "99999999999"})
    EXPECT_EQ(MessageOf([&] { WholeNumber(bad, "offset"); }),
              "Invalid offset \"" + bad + "\": it must be a whole number of 0 or more");
  EXPECT_EQ(WholeNumber("0", "offset"), 0);
  EXPECT_EQ(WholeNumber("42", "offset"), 42);
}

TEST(UploadTarget, PlaceholdersAndNames) {
  // A fixed moment keeps every expected name constant.
  const rtl::TDateTime now = rtl::EncodeDate(2024, 3, 5) + rtl::EncodeTime(14, 7, 9, 0);
  struct Case {
    const char* custom;
    const char* client;
    const char* format;
    const char* target;
  } cases[] = {
      {"", "Van7", "", "Orders.csv"},
      {"[ClientName]-[ServerDate].csv", "Van7", "", "Van7-2024-03-05.csv"},
      {"[ServerDateTime]_[ServerTime].txt", "", "", "2024-03-05-14-07-09_14-07-09.txt"},
      {"[ServerDate]_[ServerTime]", "", "yyyymmdd", "20240305_20240305"},
      {"[serverdate]", "", "", "[serverdate]"},  // exact case only
  };
  // An empty custom name keeps the request's filename; a format, when given, is used for both
  // [ServerDate] and [ServerTime], and placeholders match in exact case only.
  for (const auto& c : cases)
    EXPECT_EQ(UploadTargetName("Orders.csv", c.custom, c.client, c.format, now), c.target)
        << c.custom;
  // A placeholder cannot bring a delimiter in.
  EXPECT_THROW(UploadTargetName("Orders.csv", "[ClientName].csv", "a/b", "", now), rtl::Exception);
  // A separator written in the custom name, brought by the format, or a client name of ".." that
  // makes the whole name "..", are refused like one brought by the client name.
  EXPECT_THROW(UploadTargetName("Orders.csv", "x/[ServerDate]", "", "", now), rtl::Exception);
  EXPECT_THROW(UploadTargetName("Orders.csv", "[ServerDate]", "", "yyyy/mm/dd", now),
               rtl::Exception);
  EXPECT_THROW(UploadTargetName("Orders.csv", "[ClientName]", "..", "", now), rtl::Exception);
}

// The caller stops after 10 of 200000 lines; FinishMd5 must still cover every byte, and a second
// call gives the same sum.
TEST(TableLineReader, StoppingEarlyStillSumsTheWholeFile) {
  testing_support::TempDir dir;
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  TTableLineReader reader(dir.Write("t.csv", bytes), true);
  std::string_view line;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(reader.Next(line));
  EXPECT_EQ(line, "line 9");
  EXPECT_EQ(reader.FinishMd5(), crypto::Md5Hex(bytes));
  EXPECT_EQ(reader.FinishMd5(), crypto::Md5Hex(bytes));
}

// The caller reads the blocks while a second thread sums them: the blocks are
// the file's bytes in order, and the sum covers every byte wherever the
// caller stops taking blocks, also past all the buffers there are.
TEST(FileBlocks, EveryByteSummedWhereverTheCallerStops) {
  testing_support::TempDir dir;
  // The sizes sit at 0, 1 and on both sides of one 256 KiB block, and the largest is 38 blocks.
  constexpr size_t kBlock = 256 * 1024;
  for (size_t size : {size_t{0}, size_t{1}, kBlock - 1, kBlock, kBlock + 1, 37 * kBlock + 3}) {
    std::string bytes(size, '\0');
    // The bytes vary along the file, so a block delivered twice, out of order or short changes
    // both got and the sum.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
    const std::string file = dir.Write("b.bin", bytes);
    const std::string want = crypto::Md5Hex(bytes);
    // take 0 takes no block, and take 1000 exceeds the 38 blocks of the largest file, so only
    // there is the whole file read by the caller.
    for (size_t take : {size_t{0}, size_t{1}, size_t{3}, size_t{1000}}) {
      Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_GE(fd.get(), 0);
      TFileBlocks blocks(fd.get(), true);
      std::string got;
      std::string_view block;
      int error = 0;
      // Next returns false at the end of the file or on a failed read, the latter with error set.
      for (size_t n = 0; n < take && blocks.Next(block, error); ++n) got.append(block);
      EXPECT_EQ(error, 0);
      EXPECT_EQ(got, bytes.substr(0, got.size())) << size << " taking " << take;
      if (take == 1000) {
        EXPECT_EQ(got.size(), size);
      }
      // Wherever the caller stopped, FinishMd5 sums the remaining bytes too.
      EXPECT_EQ(blocks.FinishMd5(error), want) << size << " taking " << take;
      EXPECT_EQ(error, 0);
    }
    // Left without its sum, it stops at once.
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    TFileBlocks blocks(fd.get(), true);
    std::string_view block;
    int error = 0;
    blocks.Next(block, error);
  }
  // A read that fails ends the blocks and gives no sum.
  Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A directory opens, but reading it fails with EISDIR.
  TFileBlocks blocks(folder.get(), true);
  std::string_view block;
  int error = 0;
  EXPECT_FALSE(blocks.Next(block, error));
  EXPECT_EQ(error, EISDIR);
  // After a failed read FinishMd5 gives an empty sum and leaves the error as it was.
  EXPECT_EQ(blocks.FinishMd5(error), "");
  EXPECT_EQ(error, EISDIR);
}

TEST(JsonAnswer, LargeValuesAddedAsJsonAndTakenWithoutACopy) {
  TJsonObject o;
  const std::string big(100000, 'x');
  // AddJson takes a value already written as JSON, so the 100000 characters go in as they are
  // rather than being quoted again.
  o.AddJson("data", JsonString(big, TJsonRule::String2));
  o.AddNumber("count", 3);
  const std::string text = o.ToString();
  EXPECT_EQ(text, "{\"data\":\"" + big + "\",\"count\":3}");
  // TakeString hands over the text and leaves the object empty, as the following "{}" shows.
  EXPECT_EQ(o.TakeString(), text);
  EXPECT_EQ(o.ToString(), "{}");
  // A value whose writing fails leaves the answer as it was.
  o.AddString("a", "1");
  // The writer appends a partial value and then throws; the object must drop that partial text and
  // the key, so "b" follows "a" with nothing in between.
  EXPECT_THROW(o.AddJson("data",
                         [](std::string& out) {
                           out += "\"partial";
                           throw rtl::Exception("read failed");
                         }),
               rtl::Exception);
  o.AddString("b", "2");
  EXPECT_EQ(o.ToString(), "{\"a\":\"1\",\"b\":\"2\"}");
  std::string out = "a";
  // With String3 the slash is escaped as well, besides the quote, backslash, CR, LF and tab.
  AppendJsonEscaped(out, "\"/\\\r\n\t", TJsonRule::String3);
  EXPECT_EQ(out, "a\\\"\\/\\\\\\r\\n\\t");
}
