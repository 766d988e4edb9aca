// TQuillonFile::SaveToStrings: the sectioned terminal text, section by
// section, or the document's component text.
#include "appfile/QuillonFile.h"
#include "appfile/TerminalLine.h"
#include "appfile/UnitRoutines.h"
#include "lib/dsDfmUtils.h"

namespace appfile {

namespace {

using Lines = std::vector<std::string>;

const char* B01(bool b) { return BoolTo01(b); }

// Every value goes through AppendOneLine, so that none splits its line.
void ValueLine(Lines& sl, std::string_view key, std::string_view value) {
  // The key is written as it stands, and only the value is flattened onto one line.
  std::string line(key);
  AppendOneLine(line, value);
  sl.push_back(std::move(line));
}

template <class Values>
void ValueLines(Lines& sl, const Values& values) {
  for (std::string_view v : values) ValueLine(sl, {}, v);
}

// A section of value lines.
void Section(Lines& sl, const char* name, std::initializer_list<std::string_view> values) {
  // A section is its name followed by " begin", one line per value, then its name followed by "
  // end". This is the form TSections looks for.
  sl.push_back(std::string(name) + " begin");
  ValueLines(sl, values);
  sl.push_back(std::string(name) + " end");
}

void Begin(Lines& sl, const char* name) { sl.push_back(std::string(name) + " begin"); }
void End(Lines& sl, const char* name) { sl.push_back(std::string(name) + " end"); }

// Joins the items with "|" (trailing: one after the last as well).
class TItemLine {
 public:
  TItemLine& Field(std::string_view s) { return Item({}, s); }
  TItemLine& Item(std::string_view code, std::string_view value) {
    // The bar goes before every item except the first, so Done(false) ends the line with the last
    // value.
    if (!FFirst) FText += '|';
    FFirst = false;
    FText += code;
    AppendOneLine(FText, value);
    return *this;
  }
  TItemLine& Bool(std::string_view code, bool v) { return Item(code, B01(v)); }
  TItemLine& Int(std::string_view code, int32_t v) { return Item(code, std::to_string(v)); }
  // Done moves the text out, so each TItemLine builds one line. For example,
  // Field("a").Int("$0084", 3).Done(true) gives "a|$00843|".
  std::string Done(bool trailing) {
    if (trailing) FText += '|';
    return std::move(FText);
  }

 private:
  std::string FText;
  bool FFirst = true;
};

std::string ServerColumnList(const TServerDatabaseColumns& cols) {
  std::string s;
  for (int i = 0; i < cols.Count(); ++i) {
    const TServerDatabaseColumn* c = cols[i];
    if (i) s += ';';
    // Each group is the column letters, FieldName, FieldId and a blank. ReadServerDatabase keeps
    // the second and third fields.
    s += ColumnLetters(i) + ";" + c->FieldName + ";" + c->FieldId + "; ";
  }
  return s;
}

template <class Columns>
std::string TableColumnList(const Columns& cols) {
  std::string s;
  for (int i = 0; i < cols.Count(); ++i) {
    const auto* c = cols[i];
    if (i) s += ';';
    // The groups of FieldId, FieldName, DataType and Size are the ones ReadTableColumns reads
    // back.
    s += c->FieldId + ";" + c->FieldName + ";" + c->DataType + ";" + std::to_string(c->Size);
  }
  return s;
}

std::string CharText(char16_t c) {
  // A zero character writes empty text, which ReadImport reads back as ';'.
  if (c == 0) return {};
  return rtl::Utf16ToUtf8(std::u16string(1, c));
}

}  // namespace

void TQuillonFile::SaveToStrings(std::vector<std::string>& sl, const std::string& Format,
                                 bool withDebugInfo) {
  // The format is compared without case. Both terminal extensions give the sectioned text and
  // clear FIsQlxxFormat; any other format writes the component text.
  if (rtl::SameText(Format, ".qlxxxx") || rtl::SameText(Format, ".qlx")) {
    FIsQlxxFormat = false;
    WriteTerminalText(sl, withDebugInfo);
    return;
  }
  FIsQlxxFormat = true;
  ds::ComponentToStrings(this, sl);
}

void TQuillonFile::WriteTerminalText(Lines& sl, bool withDebugInfo) const {
  // When Test is set, the test server values are written instead, here and for Json, Integration
  // and CDS.
  Section(sl, "global", {Test ? TestTelmar : Telmar});
  Section(sl, "bridge", {SoapServer});
  Begin(sl, "secret");
  // An empty list still writes one blank line, so the section is never empty.
  if (secret.empty())
    sl.emplace_back();
  else
    ValueLines(sl, secret);
  End(sl, "secret");
  Section(sl, "Json", {Test ? TestJSonServer : JSonServer});
  Section(sl, "exit", {B01(ExitToOS), ExitPassword});
  Begin(sl, "replacements");
  ValueLines(sl, Replacements);
  End(sl, "replacements");

  Begin(sl, "app");
  sl.push_back("Timeout=" + std::to_string(Timeout));
  sl.push_back("SyncInterval=" + std::to_string(SyncInterval));
  ValueLine(sl, "SyncScreen=", SyncScreen);
  // FontName is omitted when empty, and the reader then leaves it unchanged.
  if (!FontName.empty()) ValueLine(sl, "FontName=", FontName);
  // The design-time setting also turns the written flag on.
  sl.push_back(std::string("KeepTables=") + B01(KeepTables || DesignKeepTables));
  sl.push_back(std::string("NewApi=") + B01(NewApi));
  sl.push_back(std::string("LoadData=") + B01(LoadData));
  sl.push_back(std::string("NoErrorDialogs=") + B01(NoErrorDialogs));
  sl.push_back(std::string("ScrollBars=") + B01(ScrollBars));
  sl.push_back(std::string("AutoCheckClient=") + B01(AutoCheckClient));
  sl.push_back(std::string("AutoCheckApp=") + B01(AutoCheckApp));
  ValueLine(sl, "AppVersion=", AppVersion);
  sl.push_back("CheckHour=" + std::to_string(CheckHour));
  sl.push_back(std::string("AskToUpdate=") + B01(AskToUpdate));
  End(sl, "app");

  Section(sl, "Integration", {Test ? TestScriptServer : ScriptServer});
  if (Test)
    Section(sl, "CDS", {TestCdsServer, TestCdsUser, TestCdsPassword});
  else
    Section(sl, "CDS", {CdsServer, CdsUser, CdsPassword});
  Section(sl, "Global_var", {B01(Globals)});
  Section(sl, "Screen", {std::to_string(Width), std::to_string(Height)});
  // These lines have no blank before begin and end, so TSections does not treat them as section
  // marks.
  sl.emplace_back("Qlx_history_begin");
  sl.emplace_back("Qlx_history_end");

  Begin(sl, "com");
  sl.push_back(std::string("Enabled=") + B01(EnableCom));
  // Goto, ResultExpr and the parameters are written only when com is enabled.
  if (EnableCom) {
    ValueLine(sl, "Goto=", ComGoto);
    ValueLine(sl, "ResultExpr=", ComExpr);
    ValueLines(sl, ComParams);
  }
  End(sl, "com");

  // $0001 and $0002 both come from UseAction, as opposites, and the reader reads only $0002. Under
  // Test, ids of integration servers get TestPrefix.
  auto serverLines = [&](const char* section, const TServerDatabases& dbs, const char* direction) {
    Begin(sl, section);
    for (int i = 0; i < dbs.Count(); ++i) {
      const TServerDatabase* d = dbs[i];
      std::string id = Test && d->IntegrationServer ? TestPrefix + d->DatabaseId : d->DatabaseId;
      sl.push_back(TItemLine()
                       .Field(d->TableName())
                       .Field(direction)
                       .Field("Bridge")
                       .Field("Output data")
                       .Bool("$0001", !d->UseAction)
                       .Bool("$0002", d->UseAction)
                       .Item("$0003", d->StaticValue)
                       .Item("$0004", d->ActionValue)
                       .Bool("$0131", d->IntegrationServer)
                       .Item("$0027", ServerColumnList(d->Columns))
                       .Item("$0007", "")
                       .Item("$0126", id)
                       .Bool("$0152", d->WorkOffline)
                       .Done(false));
    }
    End(sl, section);
  };
  serverLines("Toserver", ToServerDatabases, "IN_Server");
  serverLines("Fromserver", FromServerDatabases, "OUT_Server");

  Begin(sl, "Printlabel");
  for (int i = 0; i < Labels.Count(); ++i) {
    const TPrintLabel* l = Labels[i];
    std::string vars;
    // The variables are written as pairs of column letters and value, and ReadLabel keeps the
    // second of each pair.
    for (size_t k = 0; k < l->Variables.size(); ++k) {
      if (k) vars += ';';
      vars += ColumnLetters(static_cast<int>(k)) + ";" + l->Variables[k];
    }
    sl.push_back(TItemLine()
                     .Field(l->FileName)
                     .Field("Print_label")
                     .Field("Input data")
                     .Field("Output data")
                     .Item("$0001", l->FileName)
                     .Item("$0002", l->ComPort)
                     .Bool("$0006", l->UseAction)
                     .Item("$0012", l->ActionValue)
                     .Item("$0003", vars)
                     .Bool("$0129", l->Bluetooth)
                     .Item("$0130", Test ? std::string("FILE") : l->IP)
                     .Int("$0131", l->Port)
                     .Item("$0218", l->Local)
                     .Bool("$0221", l->RememberLocal)
                     .Done(true));
  }
  End(sl, "Printlabel");

  Begin(sl, "import");
  for (int i = 0; i < ToTerminalDatabases.Count(); ++i) {
    const TToTerminalDatabase* d = ToTerminalDatabases[i];
    // The same column list goes into both $0121 and $0027.
    std::string columns = TableColumnList(d->Columns), index, select;
    // This builds one flag character per column, which ReadImport reads by position.
    for (int k = 0; k < d->Columns.Count(); ++k) {
      index += B01(d->Columns[k]->IsIndex);
      select += B01(d->Columns[k]->Select);
    }
    sl.push_back(TItemLine()
                     .Field(d->FileName)
                     .Field("load")
                     .Field("Input data")
                     .Field("Output data")
                     .Item("$0023", d->FileName)
                     .Item("$0026", CharText(d->Separator))
                     .Item("$0121", columns)
                     .Item("$0027", columns)
                     .Bool("$0083", d->HasHeader)
                     .Int("$0084", d->Columns.Count())
                     .Item("$0092", "-1")
                     .Item("$0119", index)
                     .Item("$0120", select)
                     .Item("$0122", "0")
                     .Item("$0163", d->PrimaryKey)
                     .Item("$0125", "")
                     .Done(true));
  }
  End(sl, "import");

  Begin(sl, "export");
  for (int i = 0; i < FromTerminalDatabases.Count(); ++i) {
    const TFromTerminalDatabase* d = FromTerminalDatabases[i];
    std::string starts;
    for (int k = 0; k < d->Columns.Count(); ++k) {
      if (k) starts += ';';
      int32_t pos = d->Columns[k]->StartPos;
      // A start position of 0 is written as 1.
      starts += std::to_string(pos == 0 ? 1 : pos);
    }
    sl.push_back(TItemLine()
                     .Field(d->TableName())
                     .Field("saves")
                     .Field("Input data")
                     .Field("Output data")
                     .Bool("$0021", !d->UseAction)
                     .Bool("$0022", d->UseAction)
                     .Item("$0023", d->StaticValue)
                     .Item("$0024", d->ActionValue)
                     .Item("$0025", d->Extension)
                     .Int("$0026", d->Separator)
                     .Item("$0027", TableColumnList(d->Columns))
                     .Bool("$0090", !d->Sync)
                     .Bool("$0091", d->DeleteAfterSync)
                     .Item("$0111", d->CustomFileName)
                     .Bool("$0112", d->FixedColumnSize)
                     .Int("$0113", d->RowLength)
                     .Item("$0163", d->PrimaryKey)
                     .Item("$0114", starts)
                     .Done(true));
  }
  End(sl, "export");

  Begin(sl, "triggers");
  // Each trigger writes its own line.
  for (TQuillonTrigger* t : FTriggersContainer->Items()) sl.push_back(t->Write());
  End(sl, "triggers");

  Begin(sl, "Action");
  sl.emplace_back();
  // This writes the blank line and the count that ReadActions skips. The count includes actions
  // that Skip leaves out below.
  sl.push_back(std::to_string(FActionsContainer->Count()));
  for (TQuillonAction* a : FActionsContainer->Items())
    if (!a->Skip()) sl.push_back(a->Write());
  End(sl, "Action");

  // The breakpoint section lists the names of the actions with a breakpoint, one per line, and
  // ReadTerminalText does not read it.
  if (withDebugInfo) {
    Begin(sl, "Breakpoints");
    for (TQuillonAction* a : FActionsContainer->Items())
      if (a->Breakpoint()) ValueLine(sl, {}, a->ActionName());
    End(sl, "Breakpoints");
  }
}

}  // namespace appfile
