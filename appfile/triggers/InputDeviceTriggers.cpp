// The key-press, synchronization and RFID triggers.
#include "appfile/triggers/InputDeviceTriggers.h"

#include <initializer_list>

#include "appfile/ClassRegistry.h"
#include "appfile/UnitRoutines.h"
#include "platform/rtl/Rtl.h"

namespace appfile {

namespace {

// A field of the shared RFID base, seen as one of class C.
template <class C, class F>
F C::*Own(F TRFIDTrigger::*m) {
  // A pointer to a member of TRFIDTrigger converts implicitly to a pointer to member of the
  // derived class C. This lets the declarations name inherited fields under the derived type.
  return m;
}

// A line that ends with its last item, without the "|" the frame adds.
std::string WithoutFinalBar(std::string line) {
  // At most one trailing '|' is removed. An empty line comes back unchanged.
  if (!line.empty() && line.back() == '|') line.pop_back();
  return line;
}

// Returns true at the first value that NameMatches accepts. An empty list gives false.
bool AnyMatches(const std::string& name, std::initializer_list<const std::string*> values) {
  for (const std::string* v : values)
    if (NameMatches(name, *v)) return true;
  return false;
}

// An action name held by a trigger follows a renaming only when it is the
// whole name.
void RenameEach(const std::string& oldName, const std::string& newName,
                std::initializer_list<std::string*> values) {
  // Uses plain equality: every listed value that equals oldName in full becomes newName, and the
  // others stay as they are.
  for (std::string* v : values)
    if (*v == oldName) *v = newName;
}

// Writes '1' or '0', the forms ReadTables compares against.
void AppendBool(std::string& out, bool b) { out += b ? '1' : '0'; }

// --- key list: number;KeyName;GotoAction;KeyCode per key ---

std::string KeyList(const TTriggerKeyPress& t) {
  // For example, keys F1 (goto A, code 112) and Esc (goto B, code 27) give
  // "1;F1;A;112;2;Esc;B;27". No keys give an empty string.
  std::string out;
  for (int i = 0; i < t.Items.Count(); ++i) {
    const TKeyPressItem* key = t.Items[i];
    if (i > 0) out += ';';
    out += std::to_string(i + 1);
    out += ';';
    out += key->KeyName;
    out += ';';
    out += key->GotoAction;
    out += ';';
    out += std::to_string(key->KeyCode);
  }
  return out;
}

// Adds one key per complete group of four fields; the number is not read.
// A KeyCode that is not a decimal integer raises the conversion error and
// keeps the keys added before it.
void ReadKeys(TTriggerKeyPress& t, const TStrings& items) {
  // Writing k + 3 < size avoids the unsigned underflow of size - 3 on short lists. For example
  // "1;F1;A;112;2;Esc" splits into six fields, so one key is added and the last two fields are
  // dropped.
  TStrings fields = GetList(AsString("$0002", items), ';');
  for (size_t k = 0; k + 3 < fields.size(); k += 4) {
    // The code is converted before Add, so a bad number raises without leaving a half-filled key.
    int32_t code = rtl::StrToInt(fields[k + 3]);
    TKeyPressItem* key = t.Items.Add();
    key->KeyName = fields[k + 1];
    key->GotoAction = fields[k + 2];
    key->KeyCode = code;
  }
}

// --- table list: TableName;Sync;Delete;Convert per table ---

std::string TableList(const TTriggerSynchronization& t) {
  // For example, table Orders with Sync and Delete set and Convert clear gives "Orders;1;1;0". No
  // tables give an empty string.
  std::string out;
  for (int i = 0; i < t.Items.Count(); ++i) {
    const TSyncItem* table = t.Items[i];
    if (i > 0) out += ';';
    out += table->TableName;
    out += ';';
    AppendBool(out, table->Sync);
    out += ';';
    AppendBool(out, table->Delete);
    out += ';';
    AppendBool(out, table->Convert);
  }
  return out;
}

void ReadTables(TTriggerSynchronization& t, const TStrings& items) {
  // Fields are grouped by four as in ReadKeys, and an incomplete last group is ignored. Here the
  // first field of a group is the table name, not a number.
  TStrings fields = GetList(AsString("$0002", items), ';');
  for (size_t k = 0; k + 3 < fields.size(); k += 4) {
    TSyncItem* table = t.Items.Add();
    table->TableName = fields[k];
    // Only the exact text "1" reads as true; "true", " 1" or an empty field read as false.
    table->Sync = fields[k + 1] == "1";
    table->Delete = fields[k + 2] == "1";
    table->Convert = fields[k + 3] == "1";
  }
}

// The power and beeper items every RFID line holds, in this order.
const TTerminalLine& PowerAndBeeperItems() {
  // Declared against TRFIDTrigger so that the reader, writer and locator lines can each include
  // these items and their reads. Only "$0201" is read with a second argument, 270.
  static const TTerminalLine part = TLineDecl<TRFIDTrigger>("")
                                        .Integer("$0201", &TRFIDTrigger::PowerStatic)
                                        .Boolean("$0202", &TRFIDTrigger::UsePowerAction)
                                        .Text("$0203", &TRFIDTrigger::PowerAction)
                                        .Boolean("$0224", &TRFIDTrigger::UseBeeperAction)
                                        .Text("$0225", &TRFIDTrigger::BeeperAction)
                                        .Read("$0201", 270)
                                        .Read("$0202")
                                        .Read("$0203")
                                        .Read("$0224")
                                        .Read("$0225");
  return part;
}

// Built on each call. The two names match the bound 2 given to "$0200", and the four beeper names
// match the bound 4 given to "$0223".
rtl::TNameTable ReaderModeNames() { return rtl::MakeNames({"rmRFID", "rmBarcode"}); }
rtl::TNameTable BeeperNames() {
  return rtl::MakeNames({"beepOff", "beepLow", "beepMedium", "beepHigh"});
}

}  // namespace

// --- key press ------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TTriggerKeyPress, TQuillonTrigger) {
  return std::move(decl)
      .Collection("Items", &TTriggerKeyPress::Items)
      .Boolean("AutoDeactivate", &TTriggerKeyPress::AutoDeactivate);
}

// "$0001" and "$0002" have only a getter, so this line reads neither of them by item. The key list
// comes back through ReadKeys, which runs after "$0215".
QUILLON_DEFINE_LINE(TTriggerKeyPress, "KeyPress") {
  return std::move(decl)
      .Text("$0001", {&TQuillonTrigger::TriggerName, nullptr})
      .Boolean("$0215", &TTriggerKeyPress::AutoDeactivate)
      .Text("$0002", {KeyList, nullptr})
      .Read("$0215")
      .ReadStep(ReadKeys);
}

// The base's written line, with its final '|' removed if there is one.
std::string TTriggerKeyPress::Write() const { return WithoutFinalBar(TQuillonTrigger::Write()); }

// True when any key's GotoAction matches. A trigger with no keys references nothing.
bool TTriggerKeyPress::References(const std::string& name) const {
  for (int i = 0; i < Items.Count(); ++i)
    if (NameMatches(name, Items[i]->GotoAction)) return true;
  return false;
}

void TTriggerKeyPress::ActionRenamed(const std::string& oldName, const std::string& newName) {
  // Each key's GotoAction is renamed on its own.
  for (int i = 0; i < Items.Count(); ++i) RenameEach(oldName, newName, {&Items[i]->GotoAction});
}

// --- synchronization ------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TTriggerSynchronization, TQuillonTrigger) {
  using S = TTriggerSynchronization;
  return std::move(decl)
      .Collection("Items", &S::Items)
      .String("Server", &S::Server)
      .Boolean("SyncImages", &S::SyncImages);
}

QUILLON_DEFINE_LINE(TTriggerSynchronization, "Synchronization") {
  using S = TTriggerSynchronization;
  // "$0001" and "$0002" are written only. The reads take Server and SyncImages, then ReadTables
  // rebuilds the table list from "$0002".
  return std::move(decl)
      .Text("$0001", {&TQuillonTrigger::TriggerName, nullptr})
      .Text("$0002", {TableList, nullptr})
      .Text("$0156", &S::Server)
      .Boolean("$0157", &S::SyncImages)
      .Read("$0156")
      .Read("$0157")
      .ReadStep(ReadTables);
}

std::string TTriggerSynchronization::Write() const {
  // Removes the final bar as KeyPress does; the three RFID lines declare TrailingBar instead.
  return WithoutFinalBar(TQuillonTrigger::Write());
}

// --- RFID reader ----------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TTriggerRFIDReader, TQuillonTrigger) {
  using R = TTriggerRFIDReader;
  // Inherited TRFIDTrigger fields are published under this class through Own.
  return std::move(decl)
      .String("Table", &R::Table)
      .String("OnRead", &R::OnRead)
      .String("OnError", Own<R>(&TRFIDTrigger::OnError))
      .Enumeration("Mode", &R::Mode, ReaderModeNames())
      .Integer("PowerStatic", Own<R>(&TRFIDTrigger::PowerStatic))
      .Boolean("UsePowerAction", Own<R>(&TRFIDTrigger::UsePowerAction))
      .String("PowerAction", Own<R>(&TRFIDTrigger::PowerAction))
      .Boolean("ReadImmediately", &R::ReadImmediately)
      .Boolean("SingleRead", &R::SingleRead)
      .String("SessionStatic", &R::SessionStatic)
      .Boolean("UseSessionAction", &R::UseSessionAction)
      .String("SessionAction", &R::SessionAction)
      .Enumeration("BeeperStatic", Own<R>(&TRFIDTrigger::BeeperStatic), BeeperNames())
      .Boolean("UseBeeperAction", Own<R>(&TRFIDTrigger::UseBeeperAction))
      .String("BeeperAction", Own<R>(&TRFIDTrigger::BeeperAction));
}

QUILLON_DEFINE_LINE(TTriggerRFIDReader, "RFIDReader") {
  using R = TTriggerRFIDReader;
  // "$0200" and "$0223" are read with 0 as the second argument. The shared power and beeper reads
  // come right after Mode, matching where their items sit among the declared items.
  return std::move(decl)
      .Text("$0001", {&TQuillonTrigger::TriggerName, nullptr})
      .Text("$0194", &R::Table)
      .Text("$0195", &R::OnRead)
      .Text("$0196", Own<R>(&TRFIDTrigger::OnError))
      .Enumeration("$0200", &R::Mode, 2)
      .Include(PowerAndBeeperItems())
      .Text("$0211", &R::SessionStatic)
      .Boolean("$0212", &R::UseSessionAction)
      .Text("$0213", &R::SessionAction)
      .Boolean("$0204", &R::ReadImmediately)
      .Enumeration("$0223", Own<R>(&TRFIDTrigger::BeeperStatic), 4)
      .Boolean("$0206", &R::SingleRead)
      .TrailingBar()
      .Read("$0194")
      .Read("$0195")
      .Read("$0196")
      .Read("$0200", 0)
      .IncludeReads(PowerAndBeeperItems())
      .Read("$0211")
      .Read("$0212")
      .Read("$0213")
      .Read("$0204")
      .Read("$0223", 0)
      .Read("$0206");
}

bool TTriggerRFIDReader::References(const std::string& name) const {
  // OnRead and OnError are always checked. PowerAction and SessionAction count only while their
  // Use flags are set, and BeeperAction and Table are not checked.
  return AnyMatches(name, {&OnRead, &OnError}) ||
         (UsePowerAction && NameMatches(name, PowerAction)) ||
         (UseSessionAction && NameMatches(name, SessionAction));
}

void TTriggerRFIDReader::ActionRenamed(const std::string& oldName, const std::string& newName) {
  // PowerAction and SessionAction are renamed whatever their Use flags, so a name held while the
  // action is disabled still follows the renaming.
  RenameEach(oldName, newName, {&OnRead, &OnError, &PowerAction, &SessionAction});
}

void TTriggerRFIDReader::RenameTable(const std::string& oldName, const std::string& newName) {
  // Table changes only when it equals oldName in full.
  RenameEach(oldName, newName, {&Table});
}

// --- RFID writer ----------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TTriggerRFIDWriter, TQuillonTrigger) {
  using W = TTriggerRFIDWriter;
  return std::move(decl)
      .String("OldEpc", &W::OldEpc)
      .String("NewEpc", &W::NewEpc)
      .String("OnWrite", &W::OnWrite)
      .String("OnError", Own<W>(&TRFIDTrigger::OnError))
      .Integer("PowerStatic", Own<W>(&TRFIDTrigger::PowerStatic))
      .Boolean("UsePowerAction", Own<W>(&TRFIDTrigger::UsePowerAction))
      .String("PowerAction", Own<W>(&TRFIDTrigger::PowerAction))
      .Enumeration("BeeperStatic", Own<W>(&TRFIDTrigger::BeeperStatic), BeeperNames())
      .Boolean("WriteImmediately", &W::WriteImmediately)
      .Boolean("UseBeeperAction", Own<W>(&TRFIDTrigger::UseBeeperAction))
      .String("BeeperAction", Own<W>(&TRFIDTrigger::BeeperAction));
}

QUILLON_DEFINE_LINE(TTriggerRFIDWriter, "RFIDWriter") {
  using W = TTriggerRFIDWriter;
  // Same shape as the reader line, without Mode or session items. The reads follow the declared
  // order.
  return std::move(decl)
      .Text("$0001", {&TQuillonTrigger::TriggerName, nullptr})
      .Text("$0197", &W::OnWrite)
      .Text("$0196", Own<W>(&TRFIDTrigger::OnError))
      .Text("$0198", &W::OldEpc)
      .Text("$0199", &W::NewEpc)
      .Include(PowerAndBeeperItems())
      .Enumeration("$0223", Own<W>(&TRFIDTrigger::BeeperStatic), 4)
      .Boolean("$0205", &W::WriteImmediately)
      .TrailingBar()
      .Read("$0197")
      .Read("$0196")
      .Read("$0198")
      .Read("$0199")
      .IncludeReads(PowerAndBeeperItems())
      .Read("$0223", 0)
      .Read("$0205");
}

bool TTriggerRFIDWriter::References(const std::string& name) const {
  // All four fields are checked without any Use flag. PowerAction and BeeperAction are not among
  // them.
  return AnyMatches(name, {&OldEpc, &NewEpc, &OnWrite, &OnError});
}

void TTriggerRFIDWriter::ActionRenamed(const std::string& oldName, const std::string& newName) {
  // Renames the same four fields that References checks.
  RenameEach(oldName, newName, {&OldEpc, &NewEpc, &OnWrite, &OnError});
}

// --- RFID locator ---------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TTriggerRFIDLocator, TQuillonTrigger) {
  using L = TTriggerRFIDLocator;
  return std::move(decl)
      .String("OnError", Own<L>(&TRFIDTrigger::OnError))
      .Integer("PowerStatic", Own<L>(&TRFIDTrigger::PowerStatic))
      .Boolean("UsePowerAction", Own<L>(&TRFIDTrigger::UsePowerAction))
      .String("PowerAction", Own<L>(&TRFIDTrigger::PowerAction))
      .Enumeration("BeeperStatic", Own<L>(&TRFIDTrigger::BeeperStatic), BeeperNames())
      .String("Epc", &L::Epc)
      .String("SendResultTo", &L::SendResultTo)
      .Boolean("UseBeeperAction", Own<L>(&TRFIDTrigger::UseBeeperAction))
      .String("BeeperAction", Own<L>(&TRFIDTrigger::BeeperAction));
}

QUILLON_DEFINE_LINE(TTriggerRFIDLocator, "RFIDLocator") {
  using L = TTriggerRFIDLocator;
  // OnError and Epc come before the shared power and beeper items. SendResultTo is written and
  // read last.
  return std::move(decl)
      .Text("$0001", {&TQuillonTrigger::TriggerName, nullptr})
      .Text("$0196", Own<L>(&TRFIDTrigger::OnError))
      .Text("$0208", &L::Epc)
      .Include(PowerAndBeeperItems())
      .Enumeration("$0223", Own<L>(&TRFIDTrigger::BeeperStatic), 4)
      .Text("$0209", &L::SendResultTo)
      .TrailingBar()
      .Read("$0196")
      .Read("$0208")
      .IncludeReads(PowerAndBeeperItems())
      .Read("$0223", 0)
      .Read("$0209");
}

bool TTriggerRFIDLocator::References(const std::string& name) const {
  // PowerAction counts only while UsePowerAction is set, and BeeperAction is not checked.
  return AnyMatches(name, {&OnError, &SendResultTo, &Epc}) ||
         (UsePowerAction && NameMatches(name, PowerAction));
}

void TTriggerRFIDLocator::ActionRenamed(const std::string& oldName, const std::string& newName) {
  // PowerAction is renamed whether or not UsePowerAction is set.
  RenameEach(oldName, newName, {&OnError, &PowerAction, &Epc, &SendResultTo});
}

// Each of the five trigger classes is registered under its own number: 25, 28, 30, 31 and 32.
QUILLON_REGISTER_CLASS(TTriggerSynchronization, 25)
QUILLON_REGISTER_CLASS(TTriggerKeyPress, 28)
QUILLON_REGISTER_CLASS(TTriggerRFIDReader, 30)
QUILLON_REGISTER_CLASS(TTriggerRFIDWriter, 31)
QUILLON_REGISTER_CLASS(TTriggerRFIDLocator, 32)

}  // namespace appfile
