// The service run as root, over HTTP, with files put below the data folder
// by another account: a hard link to a root-only file is neither written,
// cut, copied nor sent, and a FIFO or a file held by another program's lease
// is answered at once, never waited on.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>

#include "service/ServerJson.h"
#include "tests/service/TransferFixture.h"
#include "tests/support/AsUser.h"
#include "tests/support/LeaseHolder.h"

namespace fs = std::filesystem;
using testing_support::TLeaseHolder;

namespace {

// Root-only text, its lines' last one unfinished (an append would cut it).
constexpr const char* kSecret = "TOPSECRET\r\nunfinished";

// Every regular file below the folder with its bytes, links not followed.
std::map<std::string, std::string> Files(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && !e.is_symlink())
      files[fs::relative(e.path(), folder).string()] = platform::ReadFileBytes(e.path().string());
  return files;
}

class RootFiles : public TransferFixture {
 protected:
  std::string outside = dir.MakeDir("outside") + "/";
  std::string secret = outside + "secret";

  void SetUp() override {
    if (!testing_support::CanSwitchUsers()) GTEST_SKIP() << testing_support::kNeedsRoot;
    TransferFixture::SetUp();
    platform::WriteFileBytes(secret, kSecret);
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  }

  // Replaces the entry below the data folder by a hard link to the secret.
  void HardLink(const std::string& relative) {
    fs::remove_all(data + relative);
    ASSERT_EQ(::link(secret.c_str(), (data + relative).c_str()), 0) << relative;
  }

  // Posts without waiting more than a few seconds: a request that waits on
  // a FIFO or a lease (the kernel breaks one after 45 s) fails the test.
  TAnswer PostAtOnce(const std::string& body) {
    auto answer = std::async(std::launch::async, [&] { return Post(body); });
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the request waited: " << body;
    return answer.get();
  }
};

}  // namespace

// The log's line of a failing request, before a terminal is known, and a
// terminal's log line: a log.txt with a second name outside is not
// appended to; the refusal goes to standard error.
TEST_F(RootFiles, ALogWithAnotherNameIsNotWritten) {
  Start();
  for (const char* log : {"log.txt", "Clients/T1/log.txt"}) {
    SCOPED_TRACE(log);
    HardLink(log);
    testing::internal::CaptureStderr();
    const std::string error = PostAtOnce(log[0] == 'l' ? "not json" : Terminal("status"))["error"];
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(platform::ReadFileBytes(secret), kSecret);
    EXPECT_NE(reported.find("\"" + data + log + "\". It has 2 names (hard links)"),
              std::string::npos)
        << reported;
    fs::remove(data + log);
  }
}

// Tables sent, appended to and backed up, images, labels and client
// programs: a hard link to a root-only file is refused naming the file,
// and nothing of it is sent, cut, or copied into the data folder.
TEST_F(RootFiles, AFileWithAnotherNameIsNeitherSentCutNorCopied) {
  Start({"FullUpload=0"});
  const std::string stock = "Apps/Stock/";
  struct Case {
    const char* what;
    std::string linked;
    std::string body;
  } cases[] = {
      {"table sent whole", stock + "ToTerminal/T.csv",
       Terminal("getcsv", "\"filename\":\"T.csv\"")},
      {"table sent in chunks", stock + "ToTerminal/T.csv",
       Terminal("csv", "\"filename\":\"T.csv\",\"offset\":0")},
      {"table appended to and backed up", stock + "FromTerminal/Orders.csv",
       Terminal("tbl", "\"filename\":\"Orders.csv\",\"data\":\"x\",\"count\":1")},
      {"image", stock + "Images/a.png", Terminal("getimg", "\"filename\":\"a.png\"")},
      {"label", stock + "Labels/l.lbl", Terminal("getfile", "\"filename\":\"l.lbl\"")},
      {"client program", "QuillonClients/android/QuillonClient.exe", Terminal("getclient")},
  };
  dir.MakeDir("Quillon/Stendar/" + stock + "FromTerminal/backup");
  dir.MakeDir("Quillon/Stendar/QuillonClients/android");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HardLink(c.linked);
    const TAnswer answer = PostAtOnce(c.body);
    EXPECT_NE(answer["error"].find("\"" + data + c.linked + "\". It has 2 names (hard links)"),
              std::string::npos)
        << answer.text;
    EXPECT_EQ(answer.text.find("TOPSECRET"), std::string::npos) << answer.text;
    EXPECT_EQ(answer.text.find(Base64Text("TOPSECRET")), std::string::npos) << answer.text;
    EXPECT_EQ(platform::ReadFileBytes(secret), kSecret);
    fs::remove(data + c.linked);
    for (const auto& [name, bytes] : Files(data))
      EXPECT_EQ(bytes.find("TOPSECRET"), std::string::npos) << "a copy at " << name;
  }
}

// A FIFO, or a file of another account whose write lease it holds, at a
// table's or a log's name: the request is answered at once, the file taken
// as in use or refused, and the server goes on answering.
TEST_F(RootFiles, AFifoOrALeasedFileIsAnsweredAtOnce) {
  Start({"FullUpload=0"});
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir.path() + "Quillon").c_str(), 0755), 0);
  const std::string stock = "Apps/Stock/";
  const std::string getcsv = Terminal("getcsv", "\"filename\":\"T.csv\"");
  const std::string tbl = Terminal("tbl", "\"filename\":\"Orders.csv\",\"data\":\"x\",\"count\":1");
  struct Case {
    const char* what;
    std::string name;
    bool lease;
    std::string body;
    std::string reason;  // in the answer; "" for a log, whose failure goes to standard error
  } cases[] = {
      {"FIFO at a table sent", stock + "ToTerminal/T.csv", false, getcsv, "not on the server"},
      {"leased table sent", stock + "ToTerminal/T.csv", true, getcsv, "used by another process"},
      {"FIFO at a table appended to", stock + "FromTerminal/Orders.csv", false, tbl,
       "It is a FIFO"},
      {"leased table appended to", stock + "FromTerminal/Orders.csv", true, tbl,
       "used by another process"},
      {"FIFO at a terminal's log", "Clients/T1/log.txt", false, Terminal("status"), ""},
      {"leased terminal's log", "Clients/T1/log.txt", true, Terminal("status"), ""},
      {"leased data folder log", "log.txt", true, "not json", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = data + c.name;
    fs::remove(file);
    const std::string folder = file.substr(0, file.rfind('/'));
    ASSERT_EQ(::chown(folder.c_str(), testing_support::kServiceUser.uid, 0), 0);
    std::unique_ptr<TLeaseHolder> holder;
    if (c.lease) {
      // Another account's file, leased by a process of that account.
      platform::WriteFileBytes(file, "a\r\n");
      ASSERT_EQ(::chown(file.c_str(), testing_support::kServiceUser.uid,
                        testing_support::kServiceUser.gid),
                0);
      holder = std::make_unique<TLeaseHolder>(file, testing_support::kServiceUser);
      ASSERT_TRUE(holder->Held());
    } else {
      ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0);
    }
    testing::internal::CaptureStderr();
    const TAnswer answer = PostAtOnce(c.body);
    const std::string reported = testing::internal::GetCapturedStderr();
    if (!c.reason.empty()) {
      const std::string error = answer["error"];
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
      if (c.lease) {
        EXPECT_NE(error.find("\"" + file + "\""), std::string::npos) << error;
      }
    } else {
      EXPECT_NE(reported.find("Cannot write to " + file), std::string::npos) << reported;
    }
    EXPECT_EQ(PostAtOnce(Terminal("status"))["error"].find("waited"), std::string::npos);
    holder.reset();
    fs::remove(file);
  }
}

// "initpublish" empties the images folder, making a read-only file writable
// before it removes it: a hard link to a read-only root file is removed
// without the file's rights being changed.
TEST_F(RootFiles, EmptyingAFolderChangesNoRightsOfAFileWithAnotherName) {
  Start();
  ASSERT_EQ(::chmod(secret.c_str(), 0400), 0);
  HardLink("Apps/Stock/Images/a.png");
  EXPECT_EQ(PostAtOnce(R"({"cmd":"initpublish","folder":"Stock"})")["error"], "");
  struct stat st;
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  EXPECT_FALSE(fs::exists(data + "Apps/Stock/Images/a.png"));
}
