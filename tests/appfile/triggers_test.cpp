// The trigger base and the simple triggers: lines, reading back, renaming.
#include <gtest/gtest.h>

#include <limits>

#include "appfile/triggers/SimpleTriggers.h"
#include "platform/rtl/RtlFormatSettings.h"
#include "tests/appfile/AppFixture.h"

using namespace appfile;

namespace {

// A timer line has the name in $0001, GotoAction in $0002 and Interval in $0003, which is 300 on a
// new timer. $0192 holds the type's ordinal and $0193 holds EveryDayAt as hours and minutes. Each
// type writes its own type word and only the items it uses; the clear-screen line has no name
// item, only AlsoSearch as $0190.
TEST(Triggers, LinesOfTheSimpleTriggers) {
  TTriggerTimer timer(nullptr);
  timer.SetTriggerName("T1");
  timer.GotoAction = "Start";
  EXPECT_EQ(timer.Interval, 300);
  EXPECT_EQ(timer.Write(),
            "T1|On timer|Input data|Output data|$0001T1|$0002Start|$0003300|$01920|$019300:00|");

  TTriggerClearScreen cs(nullptr);
  cs.SetTriggerName("CS");
  cs.AlsoSearch = true;
  EXPECT_EQ(cs.Write(), "CS|Clear Screen|Input data|Output data|$01901|");

  TTriggerServerMessage msg(nullptr);
  msg.SetTriggerName("M");
  msg.ActionValue = "V";
  EXPECT_EQ(msg.Write(), "M|Telmar Message|Input data|Output data|$0001M|$0002V|");

  TTriggerNetworkDetection net(nullptr);
  net.SetTriggerName("N");
  net.GotoAction = "G";
  EXPECT_EQ(net.Write(), "N|On Network Detection|Input data|Output data|$0001N|$0002G|");

  TTriggerFocusTable focus(nullptr);
  focus.SetTriggerName("F");
  focus.Table = "Grid";
  EXPECT_EQ(focus.Write(), "F|Focus table|Input data|Output data|$0001F|$0230Grid|");

  TTriggerScan scan(nullptr);
  scan.SetTriggerName("S");
  scan.GotoAction = "G";
  EXPECT_EQ(scan.Write(), "S|Scan|Input data|Output data|$0001S|$0002G|");
}

TEST(Triggers, TimerReadsItsLine) {
  TTriggerTimer t(nullptr);
  // A $0192 of 1 reads as tttEveryDay, and 07:30 reads as 7.5/24, the fraction of a day that
  // EveryDayAt stores.
  t.Init(SplitItemLine("T|On timer|Input data|Output data|$0002Go|$000345|$01921|$019307:30|"));
  EXPECT_EQ(t.GotoAction, "Go");
  EXPECT_EQ(t.Interval, 45);
  EXPECT_EQ(t.TimeTriggerType, tttEveryDay);
  EXPECT_NEAR(t.EveryDayAt, 7.5 / 24, 1e-9);

  TTriggerTimer missing(nullptr);
  missing.Init(SplitItemLine("T|On timer|Input data|Output data|$0193|"));
  EXPECT_EQ(missing.Interval, -1) << "no $0003 gives -1, not 300";
  // An empty $0193 gives a time of 0.
  EXPECT_EQ(missing.EveryDayAt, 0);

  // An ordinal the type does not have gives the default.
  TTriggerTimer odd(nullptr);
  odd.TimeTriggerType = tttEveryDay;
  odd.Init(SplitItemLine("T|On timer|$00031|$01927"));
  EXPECT_EQ(odd.TimeTriggerType, tttInterval);
}

// Init reads the items in order and throws at the first bad value. Fields read before it keep
// their new values and those after keep their old ones. So Interval stays at its constructed 300
// in the first case and is already 5 in the second.
TEST(Triggers, TimerErrorsKeepWhatWasAlreadyRead) {
  TTriggerTimer t(nullptr);
  try {
    t.Init(SplitItemLine("T|On timer|$0002Go|$0003x|"));
    FAIL() << "no error";
  } catch (const rtl::EConvertError& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid integer value");
  }
  EXPECT_EQ(t.GotoAction, "Go");
  EXPECT_EQ(t.Interval, 300);

  TTriggerTimer bad(nullptr);
  try {
    bad.Init(SplitItemLine("T|On timer|$00035|$01921|$0193noon|"));
    FAIL() << "no error";
  } catch (const rtl::EConvertError& e) {
    EXPECT_STREQ(e.what(), "'noon' is not a valid time");
  }
  EXPECT_EQ(bad.Interval, 5);
  EXPECT_EQ(bad.TimeTriggerType, tttEveryDay);
}

// The global format settings get a dot as time separator, yet the line still uses a colon and
// reads back. The settings are restored before any check, so a failure cannot leave the change
// behind. 13.25/24 of a day is 13:15.
TEST(Triggers, TimeTextUsesAColonWhateverTheLocale) {
  rtl::TFormatSettings dotted = rtl::DefaultFormatSettings();
  dotted.TimeSeparator = u'.';
  rtl::SetFormatSettings(dotted);
  TTriggerTimer t(nullptr);
  t.EveryDayAt = 13.25 / 24;
  std::string line = t.Write();
  TTriggerTimer back(nullptr);
  back.Init(SplitItemLine(line));
  rtl::SetFormatSettings(rtl::DefaultFormatSettings());
  EXPECT_NE(line.find("|$019313:15|"), std::string::npos) << line;
  EXPECT_NEAR(back.EveryDayAt, 13.25 / 24, 1e-9);
}

// Only the fraction of the day counts, taken without its sign: -0.25 gives 06:00 and 2.75 gives
// 18:00. 1e300 has no fractional part in a double, and it, infinity and NaN all give 00:00 without
// throwing.
TEST(Triggers, TimeOfDayOfAnyStoredValue) {
  std::pair<double, const char*> cases[] = {{-0.25, "06:00"},
                                            {2.75, "18:00"},
                                            {1e300, "00:00"},
                                            {2958466.5, "12:00"},
                                            {std::numeric_limits<double>::infinity(), "00:00"},
                                            {std::numeric_limits<double>::quiet_NaN(), "00:00"}};
  for (auto [value, text] : cases) {
    TTriggerTimer t(nullptr);
    t.EveryDayAt = value;
    std::string line;
    ASSERT_NO_THROW(line = t.Write()) << value;
    EXPECT_NE(line.find(std::string("|$0193") + text + "|"), std::string::npos) << line;
  }
}

// References matches the action name as a whole or before a dot. ActionRenamed changes GotoAction
// only when it equals the old name exactly, case included. The server message renames its
// ActionValue without counting it as a reference. The focus table counts its Table but changes it
// only through ActionRenamed. The clear screen references nothing, not even the empty name.
TEST(Triggers, ReferencesAndRenaming) {
  TTriggerTimer timer(nullptr);
  timer.GotoAction = "Main.Edit1";
  EXPECT_TRUE(timer.References("Main"));
  EXPECT_FALSE(timer.References("Mai"));
  timer.ActionRenamed("Main", "Start");
  EXPECT_EQ(timer.GotoAction, "Main.Edit1") << "only a whole name follows";
  timer.GotoAction = "Main";
  timer.ActionRenamed("main", "Start");
  EXPECT_EQ(timer.GotoAction, "Main") << "case-sensitive";
  timer.ActionRenamed("Main", "Start");
  EXPECT_EQ(timer.GotoAction, "Start");

  TTriggerServerMessage msg(nullptr);
  msg.ActionValue = "V";
  EXPECT_FALSE(msg.References("V"));
  msg.ActionRenamed("V", "W");
  EXPECT_EQ(msg.ActionValue, "W");

  TTriggerFocusTable focus(nullptr);
  focus.Table = "Grid";
  EXPECT_TRUE(focus.References("Grid"));
  focus.RenameTable("Grid", "Other");
  EXPECT_EQ(focus.Table, "Grid") << "follows actions, not tables";
  focus.ActionRenamed("Grid", "Grid2");
  EXPECT_EQ(focus.Table, "Grid2");

  TTriggerClearScreen cs(nullptr);
  EXPECT_FALSE(cs.References(""));
}

// An unknown trigger writes its Text exactly as stored, so renames and reading leave it unchanged,
// and its type word is empty.
TEST(Triggers, UnknownLineIsWrittenBackUnchanged) {
  const std::string line = "R1|RFID Thing|Input data|Output data|$0001R1|$0005x|";
  TTriggerUnknown u(nullptr);
  u.SetTriggerName("R1");
  u.Text = line;
  u.Init(SplitItemLine(line));
  u.ActionRenamed("R1", "R2");
  u.RenameTable("x", "y");
  EXPECT_EQ(u.Write(), line);
  EXPECT_EQ(u.TypeWord(), "");
}

// A line break in a trigger's name or an unknown line's text is one blank:
// the triggers section reads back with the same triggers.
TEST(Triggers, NameAndKeptTextStayOnTheirLine) {
  TQuillonFile doc(nullptr);
  auto* timer = new TTriggerTimer(nullptr);
  timer->SetTriggerName("Night\nly");
  timer->GotoAction = "Start";
  doc.AddTrigger(timer);
  auto* unknown = new TTriggerUnknown(nullptr);
  unknown->SetTriggerName("U");
  unknown->Text = "U|Odd\r\nthing|x\ry|";
  doc.AddTrigger(unknown);
  // The line break becomes one blank in both the first field and $0001.
  EXPECT_EQ(timer->Write(),
            "Night ly|On timer|Input data|Output data|$0001Night ly|$0002Start|$0003300|$01920|"
            "$019300:00|");
  // CR LF and a lone CR each become one blank.
  EXPECT_EQ(unknown->Write(), "U|Odd thing|x y|");

  const apptest::Lines text = apptest::TerminalText(doc);
  TQuillonFile back(nullptr);
  back.ReadTerminalText(text);
  ASSERT_EQ(back.TriggersCount(), 2);
  EXPECT_EQ(back.GetTrigger(0)->TriggerName(), "Night ly");
  EXPECT_EQ(back.GetTrigger(1)->Write(), "U|Odd thing|x y|");
  // Writing the read-back document gives the same text, so the blanks stay stable over a second
  // pass.
  EXPECT_EQ(apptest::TerminalText(back), text);
}

}  // namespace
