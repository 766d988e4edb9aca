/*
 * Builds the component text of an app file as one string, so tests and benchmarks can produce apps
 * of any size without a fixture file. The public count fields set how many tables, labels, screens
 * and triggers are written, and the two block lists set what follows each screen and what each
 * trigger is. Text only reads these settings, so a generator can be copied and changed, as
 * SmallApps does. The static factories return ready block lists, and each block names its objects
 * with its index i, so cross-references such as 'Find3.Price' resolve within the same screen.
 */
#pragma once
// Generates the component text of an app of a given size, for benchmarks
// and fuzz seeds. Each screen gets one screen action followed by one block
// of every action kind in ActionKinds; triggers cycle through TriggerKinds.
// A new action or trigger class adds its kind to the lists:
//
//   TAppTextGenerator gen;
//   gen.ActionKinds.push_back([](std::string& out, int i) {
//     out += "    object Hold" + std::to_string(i) + ": TActionHold\n"
//            "      ActionName = 'Hold" + std::to_string(i) + "'\n    end\n";
//   });

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// Plain value type: copying it copies the counts and both block lists, and Text can be called any
// number of times with the same result.
class TAppTextGenerator {
 public:
  // Appends one object block (indented for a container's child) for index i.
  using TBlock = std::function<void(std::string& out, int i)>;

  // Number of TActionScreen objects; each one is followed by one run of ActionKinds, called with
  // the screen's index.
  int Screens = 1000;
  // Number of trigger objects; zero writes an empty TriggersContainer1.
  int Triggers = 1000;
  // Number of ToTerminalDatabases items, named table0.csv upward; the action blocks pick table
  // names by index (i/10 or i%10) without reading this count.
  int Tables = 10;
  // Number of Labels items, named label0.lbl upward; the print block uses label<i%5>.lbl whatever
  // this count is.
  int Labels = 5;
  // Starts empty, so a default generator writes screens that hold only their screen action.
  std::vector<TBlock> ActionKinds;
  // Trigger t uses entry t % size; with the eleven default kinds, trigger 12 uses entry 1, the
  // clear-screen trigger.
  std::vector<TBlock> TriggerKinds = DefaultTriggerKinds();

  // Two small apps of `screens` screens and triggers: one with the default
  // actions, one with every data action (seeds of the fuzz targets).
  static std::vector<std::string> SmallApps(int screens) {
    TAppTextGenerator gen;
    gen.Screens = screens;
    gen.Triggers = screens;
    gen.Tables = 2;
    gen.Labels = 1;
    // Copied after the counts are set, so the two apps differ only in ActionKinds; gen keeps the
    // empty list and the default triggers.
    TAppTextGenerator data = gen;
    data.ActionKinds = DataActionKinds();
    return {gen.Text(), data.Text()};
  }

  std::string Text() const {
    std::string out;
    // Only a capacity hint, and the string still grows past it; for 1000 screens, 10 kinds and
    // 1000 triggers it is 1000*3100 + 1000*200 + 4096 = 3,304,096 bytes.
    out.reserve(static_cast<size_t>(Screens) * (600 + 250 * ActionKinds.size()) +
                static_cast<size_t>(Triggers) * 200 + 4096);
    out +=
        "object App: TQuillonFile\n"
        "  Width = 320\n"
        "  Height = 480\n"
        "  Telmar = 'telmar.example:8080'\n"
        "  JSonServer = 'json.example'\n"
        "  Timeout = 90\n"
        "  AppVersion = '1.0.7'\n"
        "  Replacements.Strings = (\n"
        "    'a=b'\n"
        "    'c=d')\n";
    // Each collection opens with '<' here, and the '>' that closes it starts the next append, so
    // zero tables gives "ToTerminalDatabases = <>".
    out += "  ToTerminalDatabases = <";
    for (int t = 0; t < Tables; ++t) {
      std::string n = std::to_string(t);
      out += "\n    item\n      FileName = 'table" + n + ".csv'\n      Columns = <";
      // Four columns per table, F0 to F3; only column 0 is written with IsIndex = True.
      for (int c = 0; c < 4; ++c) {
        std::string k = std::to_string(c);
        out += "\n        item\n          FieldId = 'F" + k + "'\n          FieldName = 'Field" +
               k + "'\n          DataType = 'String'\n          Size = 20\n          IsIndex = " +
               (c == 0 ? "True" : "False") + "\n          Select = True\n        end";
      }
      // Closes this table's Columns collection, then writes the rest of the table item.
      out += ">\n      Sync = False\n      Separator = ';'\n      HasHeader = True\n    end";
    }
    // Closes ToTerminalDatabases and opens Labels in one append, keeping the '<' and '>' pairing.
    out += ">\n  Labels = <";
    for (int l = 0; l < Labels; ++l)
      out += "\n    item\n      FileName = 'label" + std::to_string(l) +
             ".lbl'\n      BaudRate = 0\n      Bluetooth = False\n      UseAction = False\n"
             "      Port = 9100\n      RememberLocal = False\n      Variables.Strings = (\n"
             "        'Name'\n        'Price')\n    end";
    // Closes Labels and opens the actions container that holds every screen and block.
    out += ">\n  object ActionsContainer1: TActionsContainer\n";
    for (int s = 0; s < Screens; ++s) {
      std::string n = std::to_string(s);
      out += "    object Screen" + n + ": TActionScreen\n      ActionName = 'Screen" + n +
             "'\n      ActionId = 'Newscreen " + n +
             "'\n      Description = 'A generated screen'\n      BackgroundImage = 'bg" + n +
             ".png'\n      NewScreen = True\n      FreeEdits = False\n      ClearData = True\n"
             "      Width = 320\n      Height = 480\n    end\n";
      // Blocks get the screen's index s, so Scan5, Grid5 and Done5 follow Screen5 and refer to
      // each other by that number.
      for (const TBlock& kind : ActionKinds) kind(out, s);
    }
    out += "  end\n  object TriggersContainer1: TTriggersContainer\n";
    // The emptiness check keeps the modulo below from dividing by zero.
    for (int t = 0; t < Triggers && !TriggerKinds.empty(); ++t)
      TriggerKinds[static_cast<size_t>(t) % TriggerKinds.size()](out, t);
    // The first "end" closes TriggersContainer1 and the second closes the root App object.
    out += "  end\nend\n";
    return out;
  }

  // The data actions (save, search, operation, compare, hold, time, sound,
  // print, sub, image), one block each, referring to each other as an app's
  // steps do. Block i uses the table "table<i/10>.csv": every table is
  // searched by a fixed number of actions, whatever the app's size.
  static std::vector<TBlock> DataActionKinds() {
    // Writes an object header: object name and ActionId both carry the index, e.g. ("Find",
    // "TActionSearch", "Search ", "4") gives Find4 with ActionId 'Search 4'.
    auto head = [](std::string& out, const char* object, const char* cls, const char* word,
                   const std::string& n) {
      out += std::string("    object ") + object + n + ": " + cls + "\n      ActionName = '" +
             object + n + "'\n      ActionId = '" + word + n + "'\n";
    };
    // Integer division groups ten consecutive indices per table: i 0 to 9 uses table0.csv, i 23
    // uses table2.csv.
    auto table = [](int i) { return "table" + std::to_string(i / 10) + ".csv"; };
    // Each block captures head and table by value ([=]), so the returned functions stay usable
    // after this call returns.
    return {
        [=](std::string& out, int i) {
          std::string n = std::to_string(i);
          // The save block reads its field values from Find<n> and jumps to Beep<n> on error, both
          // written by later blocks of the same list.
          head(out, "Save", "TActionSave", "Files ", n);
          out += "      TableName = '" + table(i) + "'\n      Operation = soAdd\n" +
                 "      ActionValue = 'Find" + n + ".Price'\n      GoToError = 'Beep" + n +
                 "'\n      Fields = <";
          for (const char* c : {"Code", "Qty", "Price"})
            out +=
                std::string("\n        item\n          Enabled = True\n          DisplayName = '") +
                c + "'\n          LocalName = '" + c + "'\n          ActionName = 'Find" + n + "." +
                c + "'\n        end";
          out += ">\n    end\n";
        },
        [=](std::string& out, int i) {
          std::string n = std::to_string(i);
          // The search keys on Code, reads its value from Scan<n>.Text and jumps to Total<n> or
          // Beep<n>; Scan<n> is written by VisibleActionKinds only.
          head(out, "Find", "TActionSearch", "Search ", n);
          out += "      TableName = '" + table(i) +
                 "'\n      SearchFields.Strings = (\n        'Code')\n      GoToTrue = 'Total" + n +
                 "'\n      GoToFalse = 'Beep" + n + "'\n      Fields = <";
          for (const char* c : {"Code", "Name", "Price"})
            out +=
                std::string("\n        item\n          Enabled = True\n          DisplayName = '") +
                c + "'\n          LocalName = '" + c + "'\n        end";
          out +=
              ">\n      UseActionValue = True\n      ActionValue = 'Scan" + n + ".Text'\n    end\n";
        },
        [=](std::string& out, int i) {
          std::string n = std::to_string(i);
          head(out, "Total", "TActionOperation", "Mathematical ", n);
          // Operand 1 is a table field (table<i/10>.csv.Price), operand 2 the static '2'; the
          // result goes to Total<n>, the block's own name.
          out += "      UseActionValue1 = True\n      ActionValue1 = '" + table(i) +
                 ".Price'\n      StaticValue2 = '2'\n      SendResultTo = 'Total" + n +
                 "'\n      Operation = otMath\n      Operator1 = '*'\n    end\n";
        },
        [=](std::string& out, int i) {
          std::string n = std::to_string(i);
          head(out, "Check", "TActionCompare", "Comparison ", n);
          // Branches to Save<n> when the table's Qty is numerically greater than 100, else to
          // Wait<n>.
          out += "      UseActionValue1 = True\n      ActionValue1 = '" + table(i) +
                 ".Qty'\n      StaticValue2 = '100'\n      GoToTrue = 'Save" + n +
                 "'\n      GoToFalse = 'Wait" + n +
                 "'\n      CompareNumeric = True\n      NumericOperator = '>'\n    end\n";
        },
        [=](std::string& out, int i) {
          // A hold action carries only the common header properties.
          head(out, "Wait", "TActionHold", "Holde ", std::to_string(i));
          out += "    end\n";
        },
        [=](std::string& out, int i) {
          head(out, "Now", "TActionTime", "Timed ", std::to_string(i));
          out += "      Format = 'yyyy-mm-dd hh:nn:ss'\n      Utc = True\n    end\n";
        },
        [=](std::string& out, int i) {
          head(out, "Beep", "TActionSound", "Sound ", std::to_string(i));
          out += "      SoundType = stError\n    end\n";
        },
        [=](std::string& out, int i) {
          std::string n = std::to_string(i);
          head(out, "Print", "TActionPrint", "LPrint ", n);
          // Picks one of five label files by i % 5 and fills its two tags from Find<n>.
          out += "      LabelName = 'label" + std::to_string(i % 5) + ".lbl'\n      Tags = <";
          for (const char* t : {"Name", "Price"})
            out += std::string("\n        item\n          Enabled = True\n          TagName = '") +
                   t + "'\n          ActionValue = 'Find" + n + "." + t + "'\n        end";
          out += ">\n    end\n";
        },
        [=](std::string& out, int i) {
          std::string n = std::to_string(i);
          head(out, "Sync", "TActionSub", "Synce ", n);
          // Writes one trigger item named T<n>, the same name the trigger blocks give trigger n.
          out +=
              "      Triggers = <\n        item\n          Name = 'T" + n +
              "'\n          Activate = True\n          Deactivate = False\n        end>\n    end\n";
        },
        [=](std::string& out, int i) {
          std::string n = std::to_string(i);
          head(out, "Photo", "TActionImage", "LImage ", n);
          out += "      UseActionValue = False\n      StaticValue = 'photo" + n +
                 ".jpg'\n      Extension = 'jpg'\n      Signature = False\n      Photo = True\n"
                 "      Input = False\n      SelectFile = False\n      Width = 800\n    end\n";
        },
    };
  }

  // The visible actions (text, input, output, a table of `columns`
  // columns, button, go-to), one block each, as a screen of an app holds
  // them.
  static std::vector<TBlock> VisibleActionKinds(int columns = 20) {
    // Like the data head, but also places the control: Left 10, width 300, height 30, at the given
    // Top (0, 40, 80, 120 and 440 for the blocks below).
    auto head = [](std::string& out, const char* object, const char* cls, const char* word,
                   const std::string& n, int top) {
      out += std::string("    object ") + object + n + ": " + cls + "\n      ActionName = '" +
             object + n + "'\n      ActionId = '" + word + n + "'\n      Left = 10\n      Top = " +
             std::to_string(top) + "\n      Width = 300\n      Height = 30\n"
             "      Transparent = False\n";
    };
    // style is a const char*, so each block wraps a string literal or style itself in std::string
    // before the first +.
    auto style = "      Color = clBlack\n      TextBold = True\n      TextColor = clWhite\n"
                 "      TextSize = 12\n";
    return {
        [=](std::string& out, int i) {
          head(out, "Title", "TActionText", "Label", std::to_string(i), 0);
          out += std::string("      Alignment = taCenter\n") + style +
                 "      Text = 'Count the stock'\n      Anchor = anTop\n    end\n";
        },
        [=](std::string& out, int i) {
          std::string n = std::to_string(i);
          // On change the input jumps to Grid<n>; the output block below shows Scan<n>.Text.
          head(out, "Scan", "TActionInput", "Barcode Textbox ", n, 40);
          out += std::string(style) +
                 "      Alignment = taLeftJustify\n      EnableScanner = True\n"
                 "      MinCharacters = 1\n      MaxCharacters = 13\n      InputType = itNumeric\n"
                 "      CheckInput = True\n      ChangeGotoEnabled = True\n      ChangeGoto = 'Grid" +
                 n + "'\n    end\n";
        },
        [=](std::string& out, int i) {
          std::string n = std::to_string(i);
          head(out, "Price", "TActionOutput", "OutBox ", n, 80);
          out += std::string("      Alignment = taRightJustify\n") + style +
                 "      ValueFrom = 'Scan" + n + ".Text'\n    end\n";
        },
        [=](std::string& out, int i) {
          std::string n = std::to_string(i);
          head(out, "Grid", "TActionTable", "FileView", n, 120);
          // Unlike DataActionKinds, the table is picked by i % 10, so screens 3, 13 and 23 all
          // show table3.csv.
          out += "      TableName = 'table" + std::to_string(i % 10) +
                 ".csv'\n      RowHeight = 20\n      Columns = <";
          // Column c sits at X = c*60 (column 3 at 180); only column 0 is a button, jumping to
          // Done<n>.
          for (int c = 0; c < columns; ++c) {
            std::string k = std::to_string(c);
            out += "\n        item\n          FieldName = 'Field" + k + "'\n          LocalName = 'f" +
                   k + "'\n          Caption = 'Column " + k +
                   "'\n          Width = 60\n          Alignment = taLeftJustify\n"
                   "          IsButton = " +
                   (c == 0 ? "True\n          GoToAction = 'Done" + n + "'\n" : "False\n") +
                   "          Color = 0\n          TextColor = 16777215\n          TextSize = 10\n"
                   "          Transparent = False\n          X = " +
                   std::to_string(c * 60) +
                   "\n          Y = 0\n          Height = 20\n          Bold = False\n"
                   "          Async = False\n          EditInTable = False\n"
                   "          FinishEditing = False\n          EditType = etInputAlphaNum\n"
                   "          IsImage = False\n        end";
          }
          out += ">\n      HeaderColor = 44610\n      Row1Color = 6999133\n      Row2Color = 4963132\n"
                 "      LockedCells = False\n      HeaderVisible = True\n      NumOfVisibleRows = 10\n"
                 "      HeaderTextColor = clBlack\n      HeaderTextSize = 12\n"
                 "      HeaderTextBold = True\n      ColNumber = -1\n    end\n";
        },
        [=](std::string& out, int i) {
          std::string n = std::to_string(i);
          // The button validates the screen and jumps to Back<n>.
          head(out, "Done", "TActionButton", "Button ", n, 440);
          out += std::string("      Alignment = taCenter\n") + style + "      Text = 'Done'\n" +
                 "      GoToAction = 'Back" + n + "'\n      ValidateScreen = True\n    end\n";
        },
        [=](std::string& out, int i) {
          std::string n = std::to_string(i);
          // The go-to block has no position properties and returns to Screen<n>, closing the
          // screen's loop.
          out += "    object Back" + n + ": TActionGoTo\n      ActionName = 'Back" + n +
                 "'\n      ActionId = 'Gotod " + n + "'\n      GoToAction = 'Screen" + n +
                 "'\n    end\n";
        },
    };
  }

  static std::vector<TBlock> DefaultTriggerKinds() {
    // Builds a trigger block with one string property whose value is value plus the index, e.g.
    // simple("TTriggerScan", "GotoAction", "Screen") at i = 4 writes GotoAction = 'Screen4'; the
    // captured pointers are string literals, which live for the whole program.
    auto simple = [](const char* cls, const char* prop, const char* value) {
      return [=](std::string& out, int i) {
        std::string n = std::to_string(i);
        out += std::string("    object Trigger") + n + ": " + cls + "\n      TriggerName = 'T" + n +
               "'\n      " + prop + " = '" + value + n + "'\n    end\n";
      };
    };
    // The order of this list decides which trigger kind each index gets through the modulo in
    // Text.
    return {
        [](std::string& out, int i) {
          std::string n = std::to_string(i);
          out += "    object Trigger" + n + ": TTriggerTimer\n      TriggerName = 'T" + n +
                 "'\n      GotoAction = 'Screen" + n +
                 "'\n      TimeTriggerType = tttEveryDay\n      Interval = 60\n"
                 "      EveryDayAt = 0.250000000000000000\n    end\n";
        },
        [](std::string& out, int i) {
          std::string n = std::to_string(i);
          // The clear-screen trigger refers to no other object.
          out += "    object Trigger" + n + ": TTriggerClearScreen\n      TriggerName = 'T" + n +
                 "'\n      AlsoSearch = True\n    end\n";
        },
        simple("TTriggerServerMessage", "ActionValue", "Screen"),
        simple("TTriggerNetworkDetection", "GotoAction", "Screen"),
        simple("TTriggerFocusTable", "Table", "Grid"),
        simple("TTriggerScan", "GotoAction", "Screen"),
        [](std::string& out, int i) {
          std::string n = std::to_string(i);
          // The first key jumps to the trigger's own screen; the second always jumps to Screen0.
          out += "    object Trigger" + n + ": TTriggerKeyPress\n      TriggerName = 'T" + n +
                 "'\n      Items = <\n        item\n          KeyName = 'F1'\n"
                 "          GotoAction = 'Screen" + n + "'\n          KeyCode = 112\n"
                 "        end\n        item\n          KeyName = 'F2'\n"
                 "          GotoAction = 'Screen0'\n          KeyCode = 113\n        end>\n"
                 "      AutoDeactivate = True\n    end\n";
        },
        [](std::string& out, int i) {
          std::string n = std::to_string(i);
          // Names table1.csv whatever the index, so it matches a declared table only when Tables
          // is at least 2.
          out += "    object Trigger" + n + ": TTriggerSynchronization\n      TriggerName = 'T" +
                 n + "'\n      Items = <\n        item\n          TableName = 'table1.csv'\n"
                 "          Sync = True\n          Delete = False\n          Convert = True\n"
                 "        end>\n      Server = 'sync.example'\n      SyncImages = False\n    end\n";
        },
        [](std::string& out, int i) {
          std::string n = std::to_string(i);
          // The reader names table2.csv whatever the index and reads into Screen<n>.
          out += "    object Trigger" + n + ": TTriggerRFIDReader\n      TriggerName = 'T" + n +
                 "'\n      Table = 'table2.csv'\n      OnRead = 'Screen" + n +
                 "'\n      Mode = rmRFID\n      PowerStatic = 270\n      UsePowerAction = False\n"
                 "      ReadImmediately = True\n      SingleRead = False\n"
                 "      UseSessionAction = False\n      BeeperStatic = beepHigh\n"
                 "      UseBeeperAction = False\n    end\n";
        },
        [](std::string& out, int i) {
          std::string n = std::to_string(i);
          // Old and new EPC values carry the index, so each writer trigger gets distinct strings.
          out += "    object Trigger" + n + ": TTriggerRFIDWriter\n      TriggerName = 'T" + n +
                 "'\n      OldEpc = 'Old" + n + "'\n      NewEpc = 'New" + n +
                 "'\n      PowerStatic = 200\n      UsePowerAction = False\n"
                 "      BeeperStatic = beepLow\n      WriteImmediately = True\n"
                 "      UseBeeperAction = False\n    end\n";
        },
        [](std::string& out, int i) {
          std::string n = std::to_string(i);
          // The locator's Epc carries the index in the same way.
          out += "    object Trigger" + n + ": TTriggerRFIDLocator\n      TriggerName = 'T" + n +
                 "'\n      PowerStatic = 100\n      UsePowerAction = False\n"
                 "      BeeperStatic = beepMedium\n      Epc = 'Tag" + n +
                 "'\n      UseBeeperAction = False\n    end\n";
        },
    };
  }
};

}  // namespace testing_support
