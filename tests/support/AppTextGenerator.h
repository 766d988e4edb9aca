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

class TAppTextGenerator {
 public:
  // Appends one object block (indented for a container's child) for index i.
  using TBlock = std::function<void(std::string& out, int i)>;

  int Screens = 1000;
  int Triggers = 1000;
  int Tables = 10;
  int Labels = 5;
  std::vector<TBlock> ActionKinds;
  std::vector<TBlock> TriggerKinds = DefaultTriggerKinds();

  std::string Text() const {
    std::string out;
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
    out += "  ToTerminalDatabases = <";
    for (int t = 0; t < Tables; ++t) {
      std::string n = std::to_string(t);
      out += "\n    item\n      FileName = 'table" + n + ".csv'\n      Columns = <";
      for (int c = 0; c < 4; ++c) {
        std::string k = std::to_string(c);
        out += "\n        item\n          FieldId = 'F" + k + "'\n          FieldName = 'Field" +
               k + "'\n          DataType = 'String'\n          Size = 20\n          IsIndex = " +
               (c == 0 ? "True" : "False") + "\n          Select = True\n        end";
      }
      out += ">\n      Sync = False\n      Separator = ';'\n      HasHeader = True\n    end";
    }
    out += ">\n  Labels = <";
    for (int l = 0; l < Labels; ++l)
      out += "\n    item\n      FileName = 'label" + std::to_string(l) +
             ".lbl'\n      BaudRate = 0\n      Bluetooth = False\n      UseAction = False\n"
             "      Port = 9100\n      RememberLocal = False\n      Variables.Strings = (\n"
             "        'Name'\n        'Price')\n    end";
    out += ">\n  object ActionsContainer1: TActionsContainer\n";
    for (int s = 0; s < Screens; ++s) {
      std::string n = std::to_string(s);
      out += "    object Screen" + n + ": TActionScreen\n      ActionName = 'Screen" + n +
             "'\n      ActionId = 'Newscreen " + n +
             "'\n      Description = 'A generated screen'\n      BackgroundImage = 'bg" + n +
             ".png'\n      NewScreen = True\n      FreeEdits = False\n      ClearData = True\n"
             "      Width = 320\n      Height = 480\n    end\n";
      for (const TBlock& kind : ActionKinds) kind(out, s);
    }
    out += "  end\n  object TriggersContainer1: TTriggersContainer\n";
    for (int t = 0; t < Triggers && !TriggerKinds.empty(); ++t)
      TriggerKinds[static_cast<size_t>(t) % TriggerKinds.size()](out, t);
    out += "  end\nend\n";
    return out;
  }

  static std::vector<TBlock> DefaultTriggerKinds() {
    auto simple = [](const char* cls, const char* prop, const char* value) {
      return [=](std::string& out, int i) {
        std::string n = std::to_string(i);
        out += std::string("    object Trigger") + n + ": " + cls + "\n      TriggerName = 'T" + n +
               "'\n      " + prop + " = '" + value + n + "'\n    end\n";
      };
    };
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
          out += "    object Trigger" + n + ": TTriggerClearScreen\n      TriggerName = 'T" + n +
                 "'\n      AlsoSearch = True\n    end\n";
        },
        simple("TTriggerServerMessage", "ActionValue", "Screen"),
        simple("TTriggerNetworkDetection", "GotoAction", "Screen"),
        simple("TTriggerFocusTable", "Table", "Grid"),
        simple("TTriggerScan", "GotoAction", "Screen"),
    };
  }
};

}  // namespace testing_support
