// The simple triggers.
#include "appfile/triggers/SimpleTriggers.h"

#include <cmath>

#include "appfile/ClassRegistry.h"
#include "appfile/UnitRoutines.h"
#include "platform/rtl/RtlDateTime.h"
#include "platform/rtl/RtlFormatSettings.h"

namespace appfile {

namespace {

// An action name held by a trigger follows a renaming only when it is the
// whole name.
void RenameExact(std::string& value, const std::string& oldName, const std::string& newName) {
  // The match is whole-string and case-sensitive, so a name that merely contains oldName or
  // differs from it in case keeps its value.
  if (value == oldName) value = newName;
}

// The terminal's time text is "hh:nn" with ":" whatever the locale is. Only
// the time of day counts, so a value beyond the date range (read from a
// file) still gives a line instead of failing the whole conversion.
std::string TimeText(const TTriggerTimer& t) {
  // Only the fraction of the value is kept, taken without its sign. For example, 1.75 gives 1.75 -
  // 1 = 0.75, written "18:00", and -0.25 gives |-0.25 - (-0)| = 0.25, written "06:00".
  double time = std::fabs(t.EveryDayAt - std::trunc(t.EveryDayAt));
  // An infinite EveryDayAt reaches here as NaN (infinity minus infinity), so a NaN or infinite
  // value is written as midnight.
  if (!std::isfinite(time)) time = 0;
  return rtl::FormatDateTime("hh:nn", time, rtl::DefaultFormatSettings());
}

// This is the read step for the "$0193" item. It runs after the plain reads declared on the line.
void ReadTime(TTriggerTimer& t, const TStrings& items) {
  std::string v = AsString("$0193", items);
  // A missing or empty item leaves EveryDayAt as it was, so a line without a time keeps the
  // default of 0.
  if (v.empty()) return;
  rtl::TDateTime time;
  // Parsing uses the same default format settings that TimeText writes with. A text that does not
  // parse throws, which ends the line's read instead of silently storing midnight.
  if (!rtl::TryStrToTime(v, time, rtl::DefaultFormatSettings()))
    throw rtl::EConvertError("'" + v + "' is not a valid time");
  t.EveryDayAt = time;
}

}  // namespace

// --- timer ----------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TTriggerTimer, TQuillonTrigger) {
  // The component-text names are given in enum order, so "tttInterval" maps to tttInterval and
  // "tttEveryDay" to tttEveryDay.
  return std::move(decl)
      .String("GotoAction", &TTriggerTimer::GotoAction)
      .Enumeration("TimeTriggerType", &TTriggerTimer::TimeTriggerType,
                   rtl::MakeNames({"tttInterval", "tttEveryDay"}))
      .Integer("Interval", &TTriggerTimer::Interval)
      .Float("EveryDayAt", &TTriggerTimer::EveryDayAt);
}

QUILLON_DEFINE_LINE(TTriggerTimer, "On timer") {
  // The "$0001" and "$0193" items are written through getters alone. The trigger name is not among
  // the read steps, and the time comes back only through ReadTime, which parses the text TimeText
  // produced.
  return std::move(decl)
      .Text("$0001", {&TQuillonTrigger::TriggerName, nullptr})
      .Text("$0002", &TTriggerTimer::GotoAction)
      .Integer("$0003", &TTriggerTimer::Interval)
      .Enumeration("$0192", &TTriggerTimer::TimeTriggerType, 2)
      .Text("$0193", {TimeText, nullptr})
      .TrailingBar()
      .Read("$0002")
      .Read("$0003", -1)
      .Read("$0192", 0)
      .ReadStep(ReadTime);
}

bool TTriggerTimer::References(const std::string& name) const {
  // Matching is left to NameMatches, while ActionRenamed below changes GotoAction only on an exact
  // match.
  return NameMatches(name, GotoAction);
}

void TTriggerTimer::ActionRenamed(const std::string& oldName, const std::string& newName) {
  RenameExact(GotoAction, oldName, newName);
}

// --- clear screen ---------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TTriggerClearScreen, TQuillonTrigger) {
  return std::move(decl).Boolean("AlsoSearch", &TTriggerClearScreen::AlsoSearch);
}

QUILLON_DEFINE_LINE(TTriggerClearScreen, "Clear Screen") {
  // Unlike its neighbours, this line declares no "$0001" item. The trigger name still leads the
  // line, because the base Write puts it there.
  return std::move(decl)
      .Boolean("$0190", &TTriggerClearScreen::AlsoSearch)
      .TrailingBar()
      .Read("$0190");
}

// --- server message -------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TTriggerServerMessage, TQuillonTrigger) {
  return std::move(decl).String("ActionValue", &TTriggerServerMessage::ActionValue);
}

QUILLON_DEFINE_LINE(TTriggerServerMessage, "Telmar Message") {
  // There is no References override, so the base returns false for this trigger even though
  // ActionRenamed keeps ActionValue in step with renamed actions.
  return std::move(decl)
      .Text("$0001", {&TQuillonTrigger::TriggerName, nullptr})
      .Text("$0002", &TTriggerServerMessage::ActionValue)
      .TrailingBar()
      .Read("$0002");
}

void TTriggerServerMessage::ActionRenamed(const std::string& oldName, const std::string& newName) {
  RenameExact(ActionValue, oldName, newName);
}

// --- network detection ----------------------------------------------------------------

STENDAR_DEFINE_CLASS(TTriggerNetworkDetection, TQuillonTrigger) {
  return std::move(decl).String("GotoAction", &TTriggerNetworkDetection::GotoAction);
}

QUILLON_DEFINE_LINE(TTriggerNetworkDetection, "On Network Detection") {
  return std::move(decl)
      .Text("$0001", {&TQuillonTrigger::TriggerName, nullptr})
      .Text("$0002", &TTriggerNetworkDetection::GotoAction)
      .TrailingBar()
      .Read("$0002");
}

bool TTriggerNetworkDetection::References(const std::string& name) const {
  return NameMatches(name, GotoAction);
}

void TTriggerNetworkDetection::ActionRenamed(const std::string& oldName,
                                             const std::string& newName) {
  RenameExact(GotoAction, oldName, newName);
}

// --- focus table ----------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TTriggerFocusTable, TQuillonTrigger) {
  return std::move(decl).String("Table", &TTriggerFocusTable::Table);
}

QUILLON_DEFINE_LINE(TTriggerFocusTable, "Focus table") {
  // Table holds the name of an action, not of a table.
  return std::move(decl)
      .Text("$0001", {&TQuillonTrigger::TriggerName, nullptr})
      .Text("$0230", &TTriggerFocusTable::Table)
      .TrailingBar()
      .Read("$0230");
}

bool TTriggerFocusTable::References(const std::string& name) const {
  return NameMatches(name, Table);
}

void TTriggerFocusTable::ActionRenamed(const std::string& oldName, const std::string& newName) {
  // Because Table names an action, it follows action renames here rather than through RenameTable.
  RenameExact(Table, oldName, newName);
}

// --- scan -----------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TTriggerScan, TQuillonTrigger) {
  return std::move(decl).String("GotoAction", &TTriggerScan::GotoAction);
}

QUILLON_DEFINE_LINE(TTriggerScan, "Scan") {
  return std::move(decl)
      .Text("$0001", {&TQuillonTrigger::TriggerName, nullptr})
      .Text("$0002", &TTriggerScan::GotoAction)
      .TrailingBar()
      .Read("$0002");
}

bool TTriggerScan::References(const std::string& name) const {
  return NameMatches(name, GotoAction);
}

void TTriggerScan::ActionRenamed(const std::string& oldName, const std::string& newName) {
  RenameExact(GotoAction, oldName, newName);
}

// --- unknown --------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TTriggerUnknown, TQuillonTrigger) {
  return std::move(decl).String("Text", &TTriggerUnknown::Text);
}

// No items are declared; the whole line lives in Text.
QUILLON_DEFINE_LINE(TTriggerUnknown, "") { return std::move(decl); }

std::string TTriggerUnknown::Write() const {
  // The overridden Write emits only Text, with no name, type word or "Input data|Output data"
  // frame, so the line comes back as it was kept.
  std::string out;
  AppendOneLine(out, Text);
  return out;
}

// Each class is registered under its own number, and the numbers are not consecutive.
QUILLON_REGISTER_CLASS(TTriggerClearScreen, 23)
QUILLON_REGISTER_CLASS(TTriggerNetworkDetection, 24)
QUILLON_REGISTER_CLASS(TTriggerTimer, 26)
QUILLON_REGISTER_CLASS(TTriggerServerMessage, 27)
QUILLON_REGISTER_CLASS(TTriggerFocusTable, 29)
QUILLON_REGISTER_CLASS(TTriggerScan, 33)
QUILLON_REGISTER_CLASS(TTriggerUnknown, 34)

}  // namespace appfile
