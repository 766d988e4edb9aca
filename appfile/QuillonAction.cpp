// The action base class, the current document and the lenient reader.
#include "appfile/QuillonAction.h"

#include <atomic>

#include "appfile/Containers.h"
#include "appfile/QuillonFile.h"
#include "appfile/actions/Screen.h"

namespace appfile {

// Breakpoint, Bookmark and Skip carry the defaults false, 0 and false; ActionName, ActionId and
// Description have none.
STENDAR_DEFINE_CLASS(TQuillonAction, rtl::TComponent) {
  return std::move(decl)
      .String("ActionName", {&TQuillonAction::ActionName, &TQuillonAction::SetActionName})
      .String("ActionId", {&TQuillonAction::ActionId, &TQuillonAction::SetActionId})
      .String("Description", {&TQuillonAction::Description, &TQuillonAction::SetDescription})
      .Boolean("Breakpoint", {&TQuillonAction::Breakpoint, &TQuillonAction::SetBreakpoint}, false)
      .Integer("Bookmark", {&TQuillonAction::Bookmark, &TQuillonAction::SetBookmark}, 0)
      .Boolean("Skip", {&TQuillonAction::Skip, &TQuillonAction::SetSkip}, false);
}

// Unlisting here keeps the container from holding a freed pointer; FreeItems relies on this and
// pops only when the item is still last.
TQuillonAction::~TQuillonAction() {
  if (FActionsContainer) FActionsContainer->Unlist(this);
}

// A plain assignment with no uniqueness check; references elsewhere are updated by the document's
// RenameAction.
void TQuillonAction::SetActionName(const std::string& Value) { FActionName = Value; }

// Starts at the container when the action is listed, else at its component owner, and climbs
// owners to the first document; nullptr when none is found.
TQuillonFile* TQuillonAction::Document() const {
  for (const rtl::TComponent* c = FActionsContainer ? FActionsContainer : Owner(); c;
       c = c->Owner())
    if (auto* doc = dynamic_cast<const TQuillonFile*>(c)) return const_cast<TQuillonFile*>(doc);
  return nullptr;
}

// Without a document, the document's default sizes are used.
int32_t TQuillonAction::DocumentWidth() const {
  TQuillonFile* doc = Document();
  return doc ? doc->Width : TQuillonFile::kDefaultWidth;
}

int32_t TQuillonAction::DocumentHeight() const {
  TQuillonFile* doc = Document();
  return doc ? doc->Height : TQuillonFile::kDefaultHeight;
}

// The base line is one shared empty static; WriteLine, BaseName and Init all work from whatever
// Line returns.
const TTerminalLine& TQuillonAction::Line() const {
  static const TTerminalLine empty;
  return empty;
}

// The text is the name, '|', the id, then the line's fields; the reserve is only a size estimate.
std::string TQuillonAction::WriteLine(const TTerminalLine& line) const {
  std::string out;
  out.reserve(64 + line.Fields().size() * 8);
  AppendOneLine(out, FActionName);
  out += '|';
  AppendOneLine(out, FActionId);
  line.AppendFields(out, *this);
  return out;
}

std::string TQuillonAction::Write() const { return WriteLine(Line()); }
std::string TQuillonAction::BaseName() const { return Line().Word(); }
bool TQuillonAction::References(const std::string&) const { return false; }
bool TQuillonAction::Next() const { return true; }
bool TQuillonAction::IsMultisearch() const { return false; }

// A case-insensitive substring match, so an empty s matches every action.
bool TQuillonAction::Find(const std::string& s) const {
  return rtl::AnsiUpperCase(FActionName).find(rtl::AnsiUpperCase(s)) != std::string::npos;
}

void TQuillonAction::Init(const TStrings& properties) { Line().Read(*this, properties); }

// The nearest screen action before this one, else the default screen. An unlisted action gets
// IndexOf -1, skips the loop and gets the default.
TActionScreen* TQuillonAction::GetScreen() const {
  TQuillonFile* doc = Document();
  if (!doc) return nullptr;
  const auto& items = doc->ActionsContainer()->Items();
  int pos = doc->ActionsContainer()->IndexOf(this);
  for (int i = pos - 1; i >= 0; --i)
    if (auto* screen = dynamic_cast<TActionScreen*>(items[static_cast<size_t>(i)])) return screen;
  return doc->DefaultScreen();
}

// Under an actions container, the action is appended at the end; under any other parent, nothing
// happens.
void TQuillonAction::SetParentComponent(rtl::TComponent* Parent) {
  if (auto* container = dynamic_cast<TActionsContainer*>(Parent)) container->Add(this);
}

// With no document, the prefixes are just the table name.
std::shared_ptr<const TColumnPrefixes> TQuillonAction::ColumnPrefixes(
    const std::string& tblName) const {
  TQuillonFile* doc = Document();
  return doc ? doc->ColumnPrefixes(tblName)
             : std::make_shared<const TColumnPrefixes>(std::vector<std::string>{tblName});
}

// --- current document ---------------------------------------------------------

namespace {
// Atomic so that loads and stores from different threads are not torn; the pointer owns nothing.
std::atomic<TQuillonFile*> gCurrentDocument{nullptr};
}  // namespace

TQuillonFile* CurrentDocument() { return gCurrentDocument.load(); }
void SetCurrentDocument(TQuillonFile* Document) { gCurrentDocument.store(Document); }

// Returns true for every error message, whatever its text.
bool TQuillonReader::Error(const std::string&) { return true; }

}  // namespace appfile
