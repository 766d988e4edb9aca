#pragma once
// The abstract base of the app's actions: the properties every action has,
// the virtual operations through which the document writes, reads, searches
// and renames actions without knowing their classes, and how an action
// joins and leaves its container. Also the design-time current document and
// the lenient component text reader.
//
// Ownership: an action listed in a TActionsContainer is owned by that
// container (as its component owner) and unlists itself when freed. An
// action in no container is owned by whoever created it. An action belongs
// to the thread that owns its document.

#include <cstdint>
#include <memory>
#include <string>

#include "appfile/TerminalCodec.h"
#include "appfile/TerminalLine.h"
#include "appfile/UnitRoutines.h"
#include "lib/dsDfmReader.h"
#include "platform/component/Component.h"

namespace appfile {

class TActionsContainer;
class TActionScreen;
class TQuillonFile;

class TQuillonAction : public rtl::TComponent {
  STENDAR_CLASS(TQuillonAction, rtl::TComponent)

 public:
  explicit TQuillonAction(rtl::TComponent* AOwner) : TComponent(AOwner) {}
  ~TQuillonAction() override;

  // --- published properties ---
  const std::string& ActionName() const { return FActionName; }
  virtual void SetActionName(const std::string& Value);
  const std::string& ActionId() const { return FActionId; }
  void SetActionId(const std::string& v) { FActionId = v; }
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& v) { FDescription = v; }
  bool Breakpoint() const { return FBreakpoint; }
  void SetBreakpoint(bool v) { FBreakpoint = v; }
  uint8_t Bookmark() const { return FBookmark; }
  void SetBookmark(uint8_t v) { FBookmark = v; }
  bool Skip() const { return FSkip; }
  void SetSkip(bool v) { FSkip = v; }

  // The container whose list holds the action; nullptr when none.
  TActionsContainer* ActionsContainer() const { return FActionsContainer; }
  // The document the action belongs to (through its container or owner);
  // nullptr when it belongs to none.
  TQuillonFile* Document() const;
  // The document's screen size, or the defaults 240 x 320 without a document.
  int32_t DocumentWidth() const;
  int32_t DocumentHeight() const;

  // --- virtual operations, with the base's behaviour ---
  virtual int GetImageIndex() const = 0;
  // The action's terminal text line: its name, its id, then its line's
  // fields (Line()). Classes with several line forms override it.
  virtual std::string Write() const;
  // The base word that begins the action's id: its line's word.
  virtual std::string BaseName() const;
  virtual bool References(const std::string& name) const;  // False
  virtual bool Next() const;                               // True
  virtual bool IsMultisearch() const;                      // False
  // True when ActionName contains s, ignoring case.
  virtual bool Find(const std::string& s) const;
  virtual void InitNew() {}
  // Sets the properties from the items of the action's line: the line's
  // read steps (none in the base).
  virtual void Init(const TStrings& properties);
  virtual void GetValues(TStrings& /*items*/) const {}
  virtual void ActionRenamed(const std::string& /*oldName*/, const std::string& /*newName*/) {}
  virtual void RenameTable(const std::string& /*oldName*/, const std::string& /*newName*/) {}
  virtual void RenameColumn(const std::string& /*tblName*/, const std::string& /*oldName*/,
                            const std::string& /*newName*/) {}
  virtual void RenameColumnId(const std::string& /*tblName*/, const std::string& /*oldName*/,
                              const std::string& /*newName*/) {}
  virtual void ChangeColor(rtl::TColor /*oldColor*/, rtl::TColor /*newColor*/) {}
  virtual void Translate(const std::string& /*fromText*/, const std::string& /*toText*/) {}
  virtual void Select() {}
  virtual void GetTranslationText(TStrings& /*sl*/) const {}
  virtual void Resize(double /*factX*/, double /*factY*/) {}

  // The class's declared line (QUILLON_LINE); an empty line in the base.
  virtual const TTerminalLine& Line() const;

  // The screen the action belongs to: the nearest screen action before it
  // in its document's list, else the document's DefaultScreen; nullptr when
  // the action belongs to no document.
  TActionScreen* GetScreen() const;

  // An action read inside an actions container joins its list.
  void SetParentComponent(rtl::TComponent* Parent) override;

 protected:
  // Name, id and the fields of `line`.
  std::string WriteLine(const TTerminalLine& line) const;
  // The prefixes of the column renaming rule for table tblName: the table
  // name, then the names of the search actions of the document on it.
  std::shared_ptr<const TColumnPrefixes> ColumnPrefixes(const std::string& tblName) const;

 private:
  friend class TActionsContainer;
  TActionsContainer* FActionsContainer = nullptr;
  std::string FActionName;
  std::string FActionId;
  std::string FDescription;
  bool FBreakpoint = false;
  uint8_t FBookmark = 0;
  bool FSkip = false;
};

// The document being edited, for a designer. Nothing in the model reads it:
// every routine works from the document its object belongs to. Not for the
// service's threads.
TQuillonFile* CurrentDocument();
void SetCurrentDocument(TQuillonFile* Document);

// The lenient component text reader: every error its hook sees is skipped
// silently and reading goes on.
class TQuillonReader : public ds::TReader {
 public:
  bool Error(const std::string& Message) override;
};

}  // namespace appfile
