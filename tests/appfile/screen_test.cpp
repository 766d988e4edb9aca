// The screen action: its line, reading it back, defaults, component text.
#include "appfile/actions/Screen.h"

#include <gtest/gtest.h>

#include "tests/appfile/AppFixture.h"

using namespace appfile;

namespace {

// A new screen writes one item per property, each at its default, and nothing follows the last
// item. BaseName keeps its trailing space, and a screen does not count its own name as a
// reference.
TEST(ScreenAction, NewScreenWritesEveryItemWithoutTrailingBar) {
  TActionScreen s(nullptr);
  s.SetActionName("S1");
  s.SetActionId("Newscreen 1");
  EXPECT_EQ(s.Write(),
            "S1|Newscreen 1|$00010|$00020|$00030|$0004|$0005|$00060|$00070|$01300|$0128|$02260|"
            "$0227|$01460|$01470|$01480|$01490|$01500");
  EXPECT_EQ(s.BaseName(), "Newscreen ");
  EXPECT_EQ(s.GetImageIndex(), 5);
  EXPECT_TRUE(s.Next());
  EXPECT_FALSE(s.References("S1"));
}

TEST(ScreenAction, HeightBeforeWidthAndBack) {
  TActionScreen s(nullptr);
  s.SetActionName("Main");
  s.SetActionId("Newscreen 2");
  s.Width = 240;
  s.Height = 320;
  s.Left = -5;
  s.NewQlx = true;
  s.QlxFile = "other.qlxx";
  s.BackgroundImage = "bg.png";
  s.UseBackgroundImageAction = true;
  s.BackgroundImageAction = "Img1";
  s.Split = true;
  s.ClearCache = true;
  std::string line = s.Write();
  // Height is written under "$0149" before width under "$0150", so 320 comes ahead of 240 in the
  // line.
  EXPECT_NE(line.find("|$0149320|$0150240"), std::string::npos) << line;

  TActionScreen back(nullptr);
  back.SetActionName("Main");
  back.SetActionId("Newscreen 2");
  // Init reads every item back, including the negative Left of -5, and writing again gives the
  // same line.
  back.Init(SplitItemLine(line));
  EXPECT_EQ(back.Width, 240);
  EXPECT_EQ(back.Height, 320);
  EXPECT_EQ(back.Left, -5);
  EXPECT_EQ(back.Write(), line);
}

TEST(ScreenAction, MissingSizeTakesTheDocumentsSize) {
  // The line carries "$0147" twice. Left comes out 0, not 1, so the first matching item is the one
  // read, and its bad text falls back to the default.
  TStrings items = SplitItemLine("S|Newscreen 1|$0147abc|$01471");
  TActionScreen alone(nullptr);
  alone.Init(items);
  EXPECT_EQ(alone.Left, 0) << "a bad number gives the default, no error";
  EXPECT_EQ(alone.Width, 240) << "no document: the document defaults";
  EXPECT_EQ(alone.Height, 320);

  TQuillonFile doc(nullptr);
  doc.Width = 480;
  doc.Height = 800;
  // Once it is in the document's actions, the screen takes the document's 480 x 800 because the
  // line has no size items. This replaces the Width of 1 set before Init.
  auto* listed = new TActionScreen(nullptr);
  doc.ActionsContainer()->Add(listed);
  listed->Width = 1;
  listed->Init(items);
  EXPECT_EQ(listed->Width, 480);
  EXPECT_EQ(listed->Height, 800);
  // Every property is set from the line, present or not.
  listed->NewScreen = true;
  listed->QlxFile = "x";
  listed->Init({});
  EXPECT_FALSE(listed->NewScreen);
  EXPECT_EQ(listed->QlxFile, "");

  listed->Left = listed->Top = 9;
  // InitNew zeroes the position and again takes its size from the document holding the screen.
  listed->InitNew();
  EXPECT_EQ(listed->Left, 0);
  EXPECT_EQ(listed->Top, 0);
  EXPECT_EQ(listed->Width, 480);
  EXPECT_EQ(listed->Height, 800);
}

TEST(ScreenAction, ComponentTextAlwaysCarriesFreeEdits) {
  TActionScreen s(nullptr);
  s.SetName("Screen1");
  s.SetActionName("Main");
  std::string text = ds::ComponentToText(&s);
  // Only ActionName and FreeEdits appear while everything else is at its default, and FreeEdits is
  // written even as False.
  EXPECT_EQ(text,
            "object Screen1: TActionScreen\r\n"
            "  ActionName = 'Main'\r\n"
            "  FreeEdits = False\r\n"
            "end\r\n");
  s.NewScreen = true;
  s.SetBookmark(3);
  s.Width = 10;
  text = ds::ComponentToText(&s);
  EXPECT_NE(text.find("  Bookmark = 3\r\n"), std::string::npos);
  EXPECT_NE(text.find("  NewScreen = True\r\n"), std::string::npos);
  EXPECT_NE(text.find("  Width = 10\r\n"), std::string::npos);
}

TEST(ScreenAction, InvalidateReachesOnlyARecordedPanel) {
  struct Panel : TScreenView {
    int repaints = 0;
    void InvalidateScreen() override { ++repaints; }
    void ScreenGone(const TActionScreen*) override {}
  } panel;
  TActionScreen s(nullptr);
  // With no view recorded the call does nothing, so only the call after AddView reaches the panel.
  s.InvalidateScreen();
  s.AddView(&panel);
  s.InvalidateScreen();
  EXPECT_EQ(panel.repaints, 1);
}

TEST(ActionBase, FindIgnoresCaseAndNothingElseByDefault) {
  TActionScreen s(nullptr);
  s.SetActionName("MainScreen");
  s.SetDescription("hidden");
  // Find matches a substring of the action name ignoring case ("inscr" in "MainScreen"), and the
  // description is not searched.
  EXPECT_TRUE(s.Find("inscr"));
  EXPECT_TRUE(s.Find("MAIN"));
  EXPECT_FALSE(s.Find("hidden"));
  EXPECT_FALSE(s.IsMultisearch());
}

}  // namespace
