// The console's incremental log reading: after every change to a log, the
// text shown (built from what each read hands over) is exactly what a whole
// read of the file shows.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <string>
#include <vector>

#include "console/LogTail.h"
#include "platform/rtl/Rtl.h"
#include "platform/files/TextFile.h"
#include "tests/support/TempDir.h"

namespace {

using testing_support::TempDir;
using TChange = console::TLogTail::TChange;

enum class TOp {
  Append,   // bytes added at the end
  Rewrite,  // the same file truncated and written anew
  Replace,  // another file renamed over it
};

struct TStep {
  TOp op;
  std::string bytes;
  TChange expected;
};

// What a whole read shows: the lines joined by "\n", no final break.
std::string WholeRead(const std::string& path) {
  std::string text = rtl::JoinLines(platform::ReadTextLines(path), "\n");
  if (!text.empty()) text.pop_back();
  return text;
}

void Apply(const std::string& path, const TStep& step) {
  if (step.op == TOp::Append) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, step.bytes.data(), step.bytes.size()), ssize_t(step.bytes.size()));
    ::close(fd);
  } else if (step.op == TOp::Rewrite) {
    platform::WriteFileBytes(path, step.bytes);
  } else {
    platform::WriteFileAtomic(path, step.bytes);
  }
  // A new time even where the clock did not move since the last write.
  static int64_t tick = 1000000;
  const timespec times[2] = {{++tick, 0}, {tick, 0}};
  QCOMPARE(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

class TLogTailTest : public QObject {
  Q_OBJECT

 private slots:
  void shownTextEqualsAWholeRead() {
    const TChange A = TChange::Appended, R = TChange::Replaced, U = TChange::Unchanged;
    const TOp add = TOp::Append, rewrite = TOp::Rewrite, replace = TOp::Replace;
    struct Case {
      const char* name;
      std::vector<TStep> steps;
    } cases[] = {
        {"lines grow", {{add, "2026-01-01 10:00:00: one\r\n", R}, {add, "two\r\n", A}}},
        {"a CR LF split between reads", {{add, "abc\r", R}, {add, "\ndef\r\n", A}}},
        {"only the LF of a CR LF", {{add, "abc\r", R}, {add, "\n", U}, {add, "x", A}}},
        {"lone CR and LF", {{add, "abc\r", R}, {add, "d\ne\r\r\n", A}, {add, "\n", A}}},
        {"a line finished later", {{add, "2026 li", R}, {add, "ne 1\r\nne", A}, {add, "xt", A}}},
        {"empty lines at the end", {{add, "a\r\n", R}, {add, "\r\n", A}, {add, "b", A}}},
        {"empty, then grown", {{add, "", R}, {add, "first\r\n", R}, {add, "x\r\n", A}}},
        {"CP1250 letters", {{add, "Reset \x9a\xe8\r\n", R}, {add, "\x8a\x9e\r\n", A}}},
        {"no change", {{add, "a\r\nb\r\n", R}, {add, "", U}}},
        {"shrunk", {{add, "abc\r\ndef\r\n", R}, {rewrite, "x\r\n", R}, {add, "y", A}}},
        {"cleared and grown past the old end",
         {{add, "2026-01-01 10:00:00: a\r\n", R},
          {rewrite, "2026-01-02 11:00:00: b\r\n2026-01-02 11:00:01: c\r\n", R},
          {add, "d\r\n", A}}},
        {"same size, other bytes", {{add, "aaaa\r\n", R}, {rewrite, "bbbb\r\n", R}}},
        {"same bytes written again", {{add, "aaaa\r\n", R}, {rewrite, "aaaa\r\n", U}}},
        {"replaced by another file",
         {{add, "old\r\n", R},
          {replace, "old\r\nnew\r\n", R},
          {replace, "old\r\nnew\r\n", U},
          {add, "more", A}}},
        {"a mark that appears",
         {{add, "\xFF", R},
          {add,
           "\xFE"
           "a\0b\0",
           R}}},
        {"UTF-8 with mark, a letter split",
         {{add, "\xEF\xBB\xBFX \xC5", R}, {add, "\xA1\r\n", R}, {add, "y", R}}},
    };
    for (const Case& c : cases) {
      TempDir dir;
      const std::string path = dir / "log.txt";
      console::TLogTail tail;
      std::string shown;
      int step = 0;
      for (const TStep& s : c.steps) {
        Apply(path, s);
        const TChange change = tail.Read(platform::TSafePath(dir.path(), "log.txt"));
        if (change == TChange::Replaced) shown = tail.Text();
        if (change == TChange::Appended) shown += tail.Text();
        const QByteArray where = QByteArray(c.name) + ", step " + QByteArray::number(++step);
        QVERIFY2(shown == WholeRead(path), where.constData());
        QVERIFY2(change == s.expected, where.constData());
      }
    }
  }

  // A log larger than the bound shows its last lines, read from the first
  // line start in the last kLogTailBytes; never more than that is read.
  void aLargeLogShowsItsTail() {
    TempDir dir;
    const std::string path = dir / "log.txt";
    std::string bytes;
    for (int i = 0; bytes.size() < platform::kLogTailBytes * 3 / 2; ++i)
      bytes += "2026-01-01 10:00:00: line " + std::to_string(i) + "\r\n";
    platform::WriteFileBytes(path, bytes);
    console::TLogTail tail;
    const platform::TSafePath log(dir.path(), "log.txt");
    QVERIFY(tail.Read(log) == TChange::Replaced);
    const std::string whole = WholeRead(path);
    QVERIFY(tail.Text().size() <= platform::kLogTailBytes);
    QVERIFY(tail.Text().size() > platform::kLogTailBytes * 9 / 10);  // less the CRs
    QVERIFY(whole.ends_with(tail.Text()));
    QVERIFY(tail.Text().starts_with("2026-01-01 10:00:00: line "));
    QVERIFY(whole[whole.size() - tail.Text().size() - 1] == '\n');  // a whole first line
    Apply(path, {TOp::Append, "last\r\n", TChange::Replaced});
    QVERIFY(tail.Read(log) == TChange::Replaced);
    QVERIFY(tail.Text().ends_with("\nlast"));
    QVERIFY(tail.Text().size() <= platform::kLogTailBytes);
  }

  void aLinkIsNotFollowed() {
    TempDir dir;
    dir.Write("secret.txt", "secret\r\n");
    dir.MakeDir("Clients/T1");
    QCOMPARE(::symlink((dir / "secret.txt").c_str(), (dir / "Clients/T1/log.txt").c_str()), 0);
    console::TLogTail tail;
    QVERIFY_THROWS_EXCEPTION(rtl::Exception,
                             tail.Read(platform::TSafePath(dir.path(), "Clients/T1/log.txt")));
    QVERIFY(tail.Text().empty());
  }
};

QTEST_GUILESS_MAIN(TLogTailTest)

#include "log_tail_qtest.moc"
