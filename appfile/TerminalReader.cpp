// TQuillonFile::ReadTerminalText: the sectioned terminal text read back into
// the document, section by section.
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "appfile/QuillonFile.h"
#include "appfile/UnitRoutines.h"
#include "appfile/triggers/SimpleTriggers.h"
#include "platform/rtl/Rtl.h"

namespace appfile {

namespace {

using Lines = std::vector<std::string>;

// The sections of a text, found in one pass: GetSection's result for every
// section name without scanning the whole text once per section.
class TSections {
 public:
  explicit TSections(const Lines& sl) : FLines(sl) {
    for (size_t i = 0; i < sl.size(); ++i) {
      std::string_view l = sl[i];
      // try_emplace keeps only the first index of each distinct begin or end line, so later
      // repeats of the same line do not move it.
      if (EndsWith(l, " begin") || EndsWith(l, " end")) FFirst.try_emplace(std::string(l), i);
    }
  }
  // The lines between the first "<name> begin" and the next "<name> end";
  // an end line before any begin line gives none.
  Lines operator()(const std::string& name) const {
    // The first end line is looked up too. If it comes before the first begin, the section counts
    // as missing.
    std::string begin = name + " begin", end = name + " end";
    auto b = FFirst.find(begin);
    if (b == FFirst.end()) return {};
    auto e = FFirst.find(end);
    if (e != FFirst.end() && e->second < b->second) return {};
    Lines out;
    // The scan stops at the next matching end line, or at the end of the text if there is none.
    for (size_t i = b->second + 1; i < FLines.size() && FLines[i] != end; ++i)
      if (FLines[i] != begin) out.push_back(FLines[i]);  // as GetSection: a repeated begin is skipped
    return out;
  }

 private:
  static bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
  }
  const Lines& FLines;
  std::unordered_map<std::string, size_t> FFirst;  // first line index of each begin/end line
};

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// This throws the same list index error that Item raises for a missing item.
[[noreturn]] void ListIndexError(size_t index) {
  throw rtl::EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// Item 0 and item 1 of an action or trigger line; fewer stop reading.
const std::string& Item(const TStrings& items, size_t index) {
  // A line with fewer items throws here, which ends the whole read.
  if (index >= items.size()) ListIndexError(index);
  return items[index];
}

// --- database and label lines ---

void ReadServerDatabase(TServerDatabases& dbs, const TStrings& items) {
  // The entry is added before its items are read, and each reader applies its encoding's default
  // to missing items.
  TServerDatabase* d = dbs.Add();
  d->StaticValue = AsString("$0003", items);
  d->IntegrationServer = AsBoolean("$0131", items);
  d->DatabaseId = AsString("$0126", items);
  d->UseAction = AsBoolean("$0002", items);
  d->ActionValue = AsString("$0004", items);
  d->WorkOffline = AsBoolean("$0152", items);
  // The writer sends the $0027 columns as groups of four fields: the column letters, FieldName,
  // FieldId and a blank. Only the second and third fields are kept, and an incomplete last group
  // is dropped. Six fields, for example, give one column.
  TStrings parts = GetList(AsString("$0027", items), ';');
  if (parts.size() <= 3) return;
  for (size_t k = 0; k + 3 < parts.size(); k += 4) {
    TServerDatabaseColumn* c = d->Columns.Add();
    c->FieldName = parts[k + 1];
    c->FieldId = parts[k + 2];
  }
}

// FieldId;FieldName;DataType;Size per column, in complete groups of four.
template <class Column, class Columns>
void ReadTableColumns(Columns& columns, const std::string& list,
                      const std::function<void(Column&, size_t)>& more) {
  TStrings parts = GetList(list, ';');
  if (parts.size() <= 3) return;
  for (size_t k = 0; k + 3 < parts.size(); k += 4) {
    // The size is converted before Add, so a bad size throws before the column exists.
    int32_t size = rtl::StrToInt(parts[k + 3]);
    Column* c = columns.Add();
    c->FieldId = parts[k];
    c->FieldName = parts[k + 1];
    c->DataType = parts[k + 2];
    c->Size = size;
    // k / 4 is the column's index, which the callback uses to match per-column lists.
    more(*c, k / 4);
  }
}

void ReadExport(TFromTerminalDatabases& dbs, const TStrings& items) {
  TFromTerminalDatabase* d = dbs.Add();
  d->UseAction = AsBoolean("$0022", items);
  d->StaticValue = AsString("$0023", items);
  d->ActionValue = AsString("$0024", items);
  d->Extension = AsString("$0025", items);
  d->Separator = static_cast<char16_t>(AsInteger("$0026", items, -1));
  // $0090 holds the opposite of Sync, and the writer stores !Sync there.
  d->Sync = !AsBoolean("$0090", items);
  d->DeleteAfterSync = AsBoolean("$0091", items);
  d->CustomFileName = AsString("$0111", items);
  d->FixedColumnSize = AsBoolean("$0112", items);
  d->RowLength = AsInteger("$0113", items, -1);
  d->PrimaryKey = AsString("$0163", items);
  TStrings starts = GetList(AsString("$0114", items), ';');
  ReadTableColumns<TFromTerminalDatabaseColumn>(
      d->Columns, AsString("$0027", items),
      [&starts](TFromTerminalDatabaseColumn& c, size_t index) {
        // The start positions in $0114 are matched to columns by index. A column without an entry
        // gets 1.
        c.StartPos = index < starts.size() ? rtl::StrToInt(starts[index]) : 1;
      });
}

// Character k (from 1) of flags is "1".
bool FlagAt(const std::string& flags, size_t k) { return k <= flags.size() && flags[k - 1] == '1'; }

void ReadImport(TToTerminalDatabases& dbs, const TStrings& items) {
  TToTerminalDatabase* d = dbs.Add();
  // The file name comes from item 0, the line's first field, not from a coded item.
  d->FileName = items.empty() ? std::string() : items[0];
  d->Sync = !AsBoolean("$0090", items);
  // Only the first UTF-16 unit of $0026 is used, and empty text gives ';'.
  std::u16string separator = rtl::Utf8ToUtf16(AsString("$0026", items));
  d->Separator = separator.empty() ? u';' : separator[0];
  d->HasHeader = AsBoolean("$0083", items);
  d->PrimaryKey = AsString("$0163", items);
  std::string index = AsString("$0119", items), select = AsString("$0120", items);
  ReadTableColumns<TToTerminalDatabaseColumn>(
      d->Columns, AsString("$0027", items), [&](TToTerminalDatabaseColumn& c, size_t k) {
        // $0119 and $0120 hold one flag character per column. A column beyond the end of the text
        // reads as false.
        c.IsIndex = FlagAt(index, k + 1);
        c.Select = FlagAt(select, k + 1);
      });
}

void ReadLabel(TPrintLabels& labels, const TStrings& items) {
  TPrintLabel* l = labels.Add();
  l->FileName = AsString("$0001", items);
  l->Bluetooth = AsBoolean("$0129", items);
  l->ComPort = AsString("$0002", items);
  l->IP = AsString("$0130", items);
  l->Port = AsInteger("$0131", items, -1);
  l->UseAction = AsBoolean("$0006", items);
  l->ActionValue = AsString("$0012", items);
  l->Local = AsString("$0218", items);
  l->RememberLocal = AsBoolean("$0221", items);
  std::string vars = AsString("$0003", items);
  // $0003 holds pairs of column letters and a value, and the halving drops an unpaired last field.
  // With 5 fields, n is 2.
  int n = CountDelimitedFields(vars, ';') / 2;
  // Field 2k+1 is taken for the k-th pair.
  for (int k = 0; k < n; ++k) l->Variables.push_back(GetDelimitedField(vars, ';', 2 * k + 1));
}

template <class Collection, class Reader>
void ReadLines(Collection& target, const Lines& lines, Reader read) {
  // Each line becomes one entry, read from its split items.
  for (const std::string& line : lines) read(target, SplitItemLine(line));
}

// --- app section ---

void ReadAppSection(TQuillonFile& doc, const Lines& lines) {
  struct TKey {
    const char* Key;
    std::function<void(TQuillonFile&, const std::string&)> Set;
  };
  // These three makers turn a member pointer into a setter for the table below. Integers go
  // through StrToInt, and a flag is true only for "1".
  auto integer = [](int32_t TQuillonFile::*f) {
    return [f](TQuillonFile& d, const std::string& v) { d.*f = rtl::StrToInt(v); };
  };
  auto text = [](std::string TQuillonFile::*f) {
    return [f](TQuillonFile& d, const std::string& v) { d.*f = v; };
  };
  auto flag = [](bool TQuillonFile::*f) {
    return [f](TQuillonFile& d, const std::string& v) { d.*f = v == "1"; };
  };
  // The table is static, so it is built once on the first call.
  static const std::vector<TKey> keys = {
      {"SyncInterval=", integer(&TQuillonFile::SyncInterval)},
      {"Timeout=", integer(&TQuillonFile::Timeout)},
      {"SyncScreen=", text(&TQuillonFile::SyncScreen)},
      {"FontName=", text(&TQuillonFile::FontName)},
      {"KeepTables=", flag(&TQuillonFile::KeepTables)},
      {"NewApi=", flag(&TQuillonFile::NewApi)},
      {"LoadData=", flag(&TQuillonFile::LoadData)},
      {"NoErrorDialogs=", flag(&TQuillonFile::NoErrorDialogs)},
      {"ScrollBars=", flag(&TQuillonFile::ScrollBars)},
      {"AutoCheckClient=", flag(&TQuillonFile::AutoCheckClient)},
      {"AutoCheckApp=", flag(&TQuillonFile::AutoCheckApp)},
      {"AppVersion=", text(&TQuillonFile::AppVersion)},
      {"CheckHour=", integer(&TQuillonFile::CheckHour)},
      {"AskToUpdate=", flag(&TQuillonFile::AskToUpdate)},
  };
  // Each line goes to the first key it starts with, checked in table order, and lines with no
  // known key are ignored. For example, "Timeout=30" sets Timeout to 30.
  for (const std::string& line : lines)
    for (const TKey& k : keys)
      if (StartsWith(line, k.Key)) {
        // The value is whatever follows the key's own length.
        k.Set(doc, line.substr(std::char_traits<char>::length(k.Key)));
        break;
      }
}

void ReadComSection(TQuillonFile& doc, const Lines& lines) {
  for (const std::string& line : lines) {
    // The substr offsets 8, 5 and 11 are the lengths of the three keys. Any other line becomes a
    // parameter, in the order read.
    if (StartsWith(line, "Enabled="))
      doc.EnableCom = line.substr(8) == "1";
    else if (StartsWith(line, "Goto="))
      doc.ComGoto = line.substr(5);
    else if (StartsWith(line, "ResultExpr="))
      doc.ComExpr = line.substr(11);
    else
      doc.ComParams.push_back(line);
  }
}

// --- actions and triggers ---

// A line of at most 10 decimal digits that fits a 32-bit integer.
bool IsCountLine(const std::string& line) {
  // The writer puts the action count on its own line. Ten digits that do not fit an int32_t, such
  // as "4294967295", fail TryStrToInt, and such a line is then read as an action.
  if (line.empty() || line.size() > 10) return false;
  for (char c : line)
    if (c < '0' || c > '9') return false;
  int32_t value;
  return rtl::TryStrToInt(line, value);
}

// Texts compared without regard to the case of letters.
struct TCaselessSet {
  std::unordered_set<std::string> Keys;
  bool Contains(const std::string& s) const { return Keys.count(Key(s)) != 0; }
  void Add(const std::string& s) { Keys.insert(Key(s)); }
  // Upper case; ASCII text (nearly every name) without the code point walk.
  static std::string Key(const std::string& s) {
    std::string k = s;
    for (char& c : k) {
      // On the first non-ASCII byte, the whole original text is uppercased with AnsiUpperCase
      // rather than continuing byte by byte.
      if (static_cast<unsigned char>(c) >= 0x80) return rtl::AnsiUpperCase(s);
      // 'a'..'z' become 'A'..'Z' by subtracting 32.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return k;
  }
};

void ReadActions(TQuillonFile& doc, const Lines& lines) {
  // The duplicate list covers only this read.
  doc.DuplicatedNames.clear();
  TCaselessSet namesSeen, idsGiven;
  for (const std::string& line : lines) {
    // This skips the writer's blank line and its count line.
    if (line.empty() || IsCountLine(line)) continue;
    TStrings items = SplitItemLine(line);
    const std::string& name = Item(items, 0);
    const std::string& idRead = Item(items, 1);

    // Each repeat of a name, compared without case, is listed once more.
    if (namesSeen.Contains(name)) doc.DuplicatedNames.push_back(name);
    namesSeen.Add(name);

    // The id must differ from every name seen so far, this line's included, and from every id
    // already given. The digits are appended cumulatively: "Go" becomes "Go1", and if that is
    // taken, "Go12".
    std::string id = idRead;
    for (int digit = 1; namesSeen.Contains(id) || idsGiven.Contains(id); ++digit)
      id += std::to_string(digit);
    idsGiven.Add(id);

    // The class is found by the id as read, not by the uniqued one. A line with an unknown class
    // is skipped, but its name and id still count for later lines.
    const TQuillonClassEntry* entry = FindActionClassByBaseName(idRead);
    if (!entry) continue;
    // A component that is not an action is freed when made goes out of scope.
    std::unique_ptr<rtl::TComponent> made(entry->Class->CreateComponent(nullptr));
    auto* action = dynamic_cast<TQuillonAction*>(made.get());
    if (!action) continue;
    action->SetActionName(name);
    action->SetActionId(id);
    // Listed before Init, so that defaults taken from the document (a
    // screen's size) are this document's; an action whose Init fails is
    // taken out again and freed.
    made.release();
    doc.ActionsContainer()->Add(action);
    try {
      action->Init(items);
    } catch (...) {
      doc.ActionsContainer()->Extract(action);
      // The exception propagates out of ReadTerminalText, so later sections stay unread.
      throw;
    }
  }
}

// The type words the reader knows, in the order they are tried; any other
// line is kept whole.
const char* const kTriggerWords[] = {
    "Clear Screen",         "On timer",       "RFIDReader", "RFIDWriter", "RFIDLocator",
    "Synchronization",      "On Network Detection", "Telmar Message", "KeyPress",
};

const TQuillonClassEntry* KnownTrigger(const std::string& typeField) {
  // Type words are tried in list order, and the first one the type field starts with decides the
  // class.
  for (const char* word : kTriggerWords)
    if (StartsWith(typeField, word)) return FindTriggerClassByTypeWord(word);
  return nullptr;
}

void ReadTriggers(TQuillonFile& doc, const Lines& lines) {
  for (const std::string& line : lines) {
    TStrings items = SplitItemLine(line);
    const std::string& name = Item(items, 0);
    // Item 1 must exist, otherwise the read stops with a list index error.
    const TQuillonClassEntry* entry = KnownTrigger(Item(items, 1));
    std::unique_ptr<TQuillonTrigger> trigger;
    if (entry) {
      std::unique_ptr<rtl::TComponent> made(entry->Class->CreateComponent(nullptr));
      if (auto* t = dynamic_cast<TQuillonTrigger*>(made.get())) {
        made.release();
        trigger.reset(t);
      }
    }
    if (trigger) {
      trigger->SetTriggerName(name);
      // If Init throws, the unique_ptr frees the trigger before it is added.
      trigger->Init(items);
    } else {
      // An unknown type word, or a class that does not make a trigger, keeps the whole line in
      // Text.
      auto unknown = std::make_unique<TTriggerUnknown>(nullptr);
      unknown->SetTriggerName(name);
      unknown->Text = line;
      trigger = std::move(unknown);
    }
    // The container takes the trigger from the unique_ptr.
    doc.TriggersContainer()->Add(trigger.release());
  }
}

}  // namespace

void TQuillonFile::ReadTerminalText(const TStrings& sl) {
  const TSections Section(sl);
  Lines screen = Section("Screen");
  // Screen needs exactly two lines, otherwise the default size applies.
  if (screen.size() == 2) {
    Width = rtl::StrToInt(screen[0]);
    Height = rtl::StrToInt(screen[1]);
  } else {
    Width = kDefaultWidth;
    Height = kDefaultHeight;
  }

  Lines globalVar = Section("Global_var");
  // The sections below change their fields only when they have the line count each test requires;
  // otherwise the fields keep their values.
  if (!globalVar.empty()) Globals = globalVar[0] == "1";
  Lines bridge = Section("bridge");
  if (bridge.size() == 1) SoapServer = bridge[0];
  Lines cds = Section("CDS");
  if (cds.size() == 3) {
    CdsServer = cds[0];
    CdsUser = cds[1];
    CdsPassword = cds[2];
  }
  Lines json = Section("Json");
  if (json.size() == 1) JSonServer = json[0];
  Lines global = Section("global");
  if (!global.empty()) Telmar = global[0];
  Lines integration = Section("Integration");
  if (integration.size() == 1) ScriptServer = integration[0];

  ReadLines(ToServerDatabases, Section("Toserver"), ReadServerDatabase);
  ReadLines(FromServerDatabases, Section("Fromserver"), ReadServerDatabase);
  ReadLines(FromTerminalDatabases, Section("export"), ReadExport);
  ReadLines(ToTerminalDatabases, Section("import"), ReadImport);

  Lines exit = Section("exit");
  if (!exit.empty()) {
    ExitToOS = exit[0] == "1";
    // A present exit section needs a second line, otherwise the read stops with a list index error
    // for index 1.
    if (exit.size() < 2) ListIndexError(1);
    ExitPassword = exit[1];
  }
  Replacements = Section("replacements");
  ReadAppSection(*this, Section("app"));
  ReadComSection(*this, Section("com"));
  ReadLines(Labels, Section("Printlabel"), ReadLabel);
  // Actions are read before triggers.
  ReadActions(*this, Section("Action"));
  ReadTriggers(*this, Section("triggers"));
  secret = Section("secret");
}

}  // namespace appfile
