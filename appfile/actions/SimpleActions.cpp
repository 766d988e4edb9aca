// The hold, time, sound, print, sub and image actions.
#include "appfile/actions/SimpleActions.h"

#include "appfile/ClassRegistry.h"
#include "appfile/QuillonFile.h"
#include "appfile/UnitRoutines.h"
#include "appfile/actions/ItemLists.h"

namespace appfile {

// --- hold -------------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TActionHold, TQuillonAction) { return std::move(decl); }

// The hold line declares no items of its own, so the line holds only what the builder writes for
// every line.
QUILLON_DEFINE_LINE(TActionHold, "Holde ") { return std::move(decl); }

QUILLON_REGISTER_CLASS(TActionHold, 10)

// --- time -------------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TActionTime, TQuillonAction) {
  // Both properties are stored, and Utc falls back to false; the terminal line carries the same
  // two values under "$0001" and "$0171".
  return std::move(decl).String("Format", &TActionTime::Format).Boolean("Utc", &TActionTime::Utc);
}

QUILLON_DEFINE_LINE(TActionTime, "Timed ") {
  return std::move(decl)
      .InputOutput()
      .Text("$0001", &TActionTime::Format)
      .Boolean("$0171", &TActionTime::Utc)
      .Read("$0001")
      .Read("$0171");
}

QUILLON_REGISTER_CLASS(TActionTime, 9)

// --- sound ------------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TActionSound, TQuillonAction) {
  // The sound type is published by name, so a saved action holds "stError" rather than its number.
  return std::move(decl)
      .Enumeration("SoundType", &TActionSound::SoundType,
                   rtl::MakeNames({"stOk", "stDone", "stError", "stWarning", "stTextToSpeech"}))
      .String("ActionValue", &TActionSound::ActionValue)
      .Stored([](const TActionSound& s) { return s.SoundType == stTextToSpeech; });
}

QUILLON_DEFINE_LINE(TActionSound, "Sound ") {
  return std::move(decl)
      .InputOutput()
      .Enumeration("$0028", &TActionSound::SoundType, stTextToSpeech + 1)
      .Text("$0143", &TActionSound::ActionValue)
      // A value that is not a number raises; a missing item or a number
      // that names no sound gives the first sound.
      .ReadStep([](TActionSound& s, const TStrings& items) {
        // With -1 as the fallback, a missing item falls outside 0..4 and so becomes stOk; a stored
        // 7 does the same, while 3 gives stWarning.
        const int32_t v = AsInteger("$0028", items, -1);
        s.SoundType = v >= stOk && v <= stTextToSpeech ? static_cast<TSoundType>(v) : stOk;
      })
      .Read("$0143");
}

QUILLON_REGISTER_CLASS(TActionSound, 11)

// --- print ------------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TActionPrint, TQuillonAction) {
  return std::move(decl)
      .String("LabelName", &TActionPrint::LabelName)
      .Collection("Tags", &TActionPrint::Tags);
}

QUILLON_DEFINE_LINE(TActionPrint, "LPrint ") {
  using P = TActionPrint;
  // Only LabelName is read back as plain text; the port and tag items have no setter and are
  // derived from the document's labels and the Tags collection each time the line is written.
  return std::move(decl)
      .InputOutput()
      .Text("$0001", &P::LabelName)
      .Text("$0002", {[](const P& p) {
                        // The port comes from the matching label, so an unknown LabelName or an
                        // action outside a document writes an empty "$0002".
                        const TPrintLabel* label = p.FindLabel();
                        return label ? label->ComPort : std::string();
                      },
                      nullptr})
      .Text("$0004",
            {[](const P& p) { return p.FindLabel() ? p.TagList() : std::string(); }, nullptr})
      .TrailingBar()
      .Read("$0001")
      .ReadStep([](P& p, const TStrings& items) {
        // Clearing first makes reading replace the tags instead of adding to those already
        // present.
        p.Tags.Clear();
        // Each tag takes four entries (enabled, name, value, column letters); the fourth is
        // produced only for the terminal and is ignored here, so "1;Qty;Amount;A" gives one
        // enabled tag named Qty with value Amount.
        ForEachGroup(GetList(AsString("$0004", items), ';'), 4, [&](const TStrings& e, size_t k) {
          TPrintTag* tag = p.Tags.Add();
          tag->Enabled = e[k] == "1";
          tag->TagName = e[k + 1];
          tag->ActionValue = e[k + 2];
        });
      });
}

QUILLON_REGISTER_CLASS(TActionPrint, 14)

const TPrintLabel* TActionPrint::FindLabel() const {
  const TQuillonFile* doc = Document();
  return doc ? doc->Labels.FindLabel(LabelName) : nullptr;
}

std::string TActionPrint::TagList() const {
  std::string list;
  // The tag's index picks its column letters, so reordering Tags changes the letters written even
  // when no tag's values change.
  for (int i = 0; i < Tags.Count(); ++i) {
    const TPrintTag* tag = Tags[i];
    AppendEntry(list, BoolTo01(tag->Enabled), ';');
    AppendEntry(list, tag->TagName, ';');
    AppendEntry(list, tag->ActionValue, ';');
    AppendEntry(list, ColumnLetters(i), ';');
  }
  return list;
}

void TActionPrint::ActionRenamed(const std::string& oldName, const std::string& newName) {
  // With an empty old name the tags are left untouched.
  if (oldName.empty()) return;
  for (int i = 0; i < Tags.Count(); ++i) RenameExact(Tags[i]->ActionValue, oldName, newName);
}

void TActionPrint::RenameColumn(const std::string& tblName, const std::string& oldName,
                                const std::string& newName) {
  // The base class renames first and is also called for an empty old name; only the tag pass below
  // is skipped.
  TQuillonAction::RenameColumn(tblName, oldName, newName);
  if (oldName.empty()) return;
  // Tag values refer to columns in qualified form, so for table Orders the names passed to
  // RenameExact are "Orders.Qty" and "Orders.Count".
  for (int i = 0; i < Tags.Count(); ++i)
    RenameExact(Tags[i]->ActionValue, tblName + "." + oldName, tblName + "." + newName);
}

// --- sub --------------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TActionSub, TQuillonAction) {
  return std::move(decl).Collection("Triggers", &TActionSub::Triggers);
}

QUILLON_DEFINE_LINE(TActionSub, "Synce ") {
  return std::move(decl)
      .InputOutput()
      .Text("$0001", {&TActionSub::TriggerList, nullptr})
      .ReadStep([](TActionSub& s, const TStrings& items) {
        // Each trigger takes four entries, of which the fourth is ignored; "T1;1;0;0" gives
        // trigger T1 with Activate true and Deactivate false.
        ForEachGroup(SplitAt(AsString("$0001", items), ';'), 4, [&](const TStrings& e, size_t k) {
          TTriggerProp* item = s.Triggers.Add();
          item->Name = e[k];
          item->Activate = e[k + 1] == "1";
          item->Deactivate = e[k + 2] == "1";
        });
      });
}

QUILLON_REGISTER_CLASS(TActionSub, 15)

std::string TActionSub::TriggerList() const {
  // Every trigger writes four entries, the last always "0"; the read step above skips that entry.
  std::string list;
  for (int i = 0; i < Triggers.Count(); ++i) {
    const TTriggerProp* item = Triggers[i];
    AppendEntry(list, item->Name, ';');
    AppendEntry(list, BoolTo01(item->Activate), ';');
    AppendEntry(list, BoolTo01(item->Deactivate), ';');
    AppendEntry(list, "0", ';');
  }
  return list;
}

// --- image ------------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TActionImage, TQuillonAction) {
  using I = TActionImage;
  return std::move(decl)
      .Boolean("UseActionValue", &I::UseActionValue)
      .String("ActionValue", &I::ActionValue)
      .String("StaticValue", &I::StaticValue)
      .String("Extension", &I::Extension)
      .String("FileNameTo", &I::FileNameTo)
      .Boolean("Signature", &I::Signature)
      .Boolean("Photo", &I::Photo)
      .Boolean("Input", &I::Input)
      .Boolean("SelectFile", &I::SelectFile)
      .String("InputAction", &I::InputAction)
      .Integer("Width", &I::Width);
}

QUILLON_DEFINE_LINE(TActionImage, "LImage ") {
  using I = TActionImage;
  // Items are written in this declaration order but read in the order of the Read calls below, so
  // the two lists need not match.
  return std::move(decl)
      .Boolean("$0300", &I::Photo)
      .Boolean("$0301", &I::Signature)
      .Boolean("$0309", &I::Input)
      .Boolean("$0311", &I::SelectFile)
      .Text("$0310", &I::InputAction)
      .Boolean("$0303", &I::UseActionValue)
      .Text("$0304", &I::StaticValue)
      .Text("$0305", &I::ActionValue)
      .Text("$0306", &I::Extension)
      .Integer("$0231", &I::Width)
      .Text("$0308", &I::FileNameTo)
      .Read("$0303")
      .Read("$0305")
      .Read("$0304")
      .Read("$0306")
      .Read("$0308")
      .Read("$0301")
      .Read("$0300")
      .Read("$0309")
      .Read("$0310")
      .Read("$0311")
      .Read("$0231", -1);
}

QUILLON_REGISTER_CLASS(TActionImage, 16)

void TActionImage::ActionRenamed(const std::string& oldName, const std::string& newName) {
  // With an empty old name neither the action value nor the target file name is changed.
  if (oldName.empty()) return;
  RenameReference(ActionValue, oldName, newName);
  RenameExact(FileNameTo, oldName, newName);
}

}  // namespace appfile
