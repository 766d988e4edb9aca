// The app document: settings, owned objects and children.
#include "appfile/QuillonFile.h"

#include "StendarVersion.h"
#include "appfile/actions/Screen.h"
#include "lib/dsExprFunctions.h"

namespace appfile {

// Binds each stream name to a field or accessor pair. Version pairs its getter with a setter that
// does nothing, so reading component text never changes it and writing always gives the running
// program's version.
STENDAR_DEFINE_CLASS(TQuillonFile, rtl::TComponent) {
  using D = TQuillonFile;
  return std::move(decl)
      .String("Version", {&D::Version, &D::SetVersion})
      .Integer("Width", &D::Width)
      .Integer("Height", &D::Height)
      .String("Telmar", &D::Telmar)
      .String("ScriptServer", &D::ScriptServer)
      .String("SoapServer", &D::SoapServer)
      .String("JSonServer", &D::JSonServer)
      .String("CdsServer", &D::CdsServer)
      .String("CdsUser", &D::CdsUser)
      .String("CdsPassword", &D::CdsPassword)
      .TextList("DuplicatedNames", &D::DuplicatedNames)
      .ReadOnly()
      .Boolean("Globals", &D::Globals)
      .Boolean("ExitToOS", &D::ExitToOS)
      .String("ExitPassword", &D::ExitPassword)
      .Integer("Timeout", &D::Timeout)
      .Integer("SyncInterval", &D::SyncInterval)
      .String("SyncScreen", &D::SyncScreen)
      .Boolean("KeepTables", &D::KeepTables)
      .Boolean("NewApi", &D::NewApi)
      .Boolean("LoadData", &D::LoadData)
      .Boolean("PublishCsv", &D::PublishCsv)
      .Boolean("NoErrorDialogs", &D::NoErrorDialogs)
      .Boolean("ScrollBars", &D::ScrollBars)
      .Boolean("AutoCheckClient", &D::AutoCheckClient)
      .Boolean("AutoCheckApp", &D::AutoCheckApp)
      .String("AppVersion", &D::AppVersion)
      .Boolean("AutoIncVersion", &D::AutoIncVersion)
      .Integer("CheckHour", &D::CheckHour)
      .Boolean("AskToUpdate", &D::AskToUpdate)
      .Boolean("EnableCom", &D::EnableCom)
      .String("ComGoto", &D::ComGoto)
      .String("ComExpr", &D::ComExpr)
      .TextList("ComParams", &D::ComParams)
      .TextList("Replacements", &D::Replacements)
      .String("FontName", &D::FontName)
      .Colour("WebBackground", &D::WebBackground, 0)
      .String("WebGradient", &D::WebGradient)
      .Collection("ToServerDatabases", &D::ToServerDatabases)
      .Collection("FromServerDatabases", &D::FromServerDatabases)
      .Collection("ToTerminalDatabases", &D::ToTerminalDatabases)
      .Collection("FromTerminalDatabases", &D::FromTerminalDatabases)
      .Collection("Labels", &D::Labels)
      .TextList("Translations", &D::Translations)
      .TextList("Images", &D::Images)
      .Boolean("Test", &D::Test)
      .String("TestTelmar", &D::TestTelmar)
      .String("TestScriptServer", &D::TestScriptServer)
      .String("TestJSonServer", &D::TestJSonServer)
      .String("TestCdsServer", &D::TestCdsServer)
      .String("TestCdsUser", &D::TestCdsUser)
      .String("TestCdsPassword", &D::TestCdsPassword)
      .String("TestPrefix", &D::TestPrefix)
      .String("TestParameters", &D::TestParameters);
}

// The two containers get the document as their component owner. DefaultScreen has no owner and
// lives only in its unique_ptr.
TQuillonFile::TQuillonFile(rtl::TComponent* AOwner)
    : TComponent(AOwner),
      FActionsContainer(new TActionsContainer(this)),
      FTriggersContainer(new TTriggersContainer(this)),
      FDefaultScreen(std::make_unique<TActionScreen>(nullptr)),
      FExprEnvironment(std::make_unique<TQuillonExprEnvironment>()) {
  RegisterExprFunctions(*FExprEnvironment, true);
}

// DefaultScreen goes first. Each container pointer is cleared before its delete. When the dying
// container calls ContainerGone, its address then matches neither field, so no replacement
// container is made during destruction.
TQuillonFile::~TQuillonFile() {
  FDefaultScreen.reset();
  TTriggersContainer* triggers = FTriggersContainer;
  FTriggersContainer = nullptr;
  delete triggers;
  TActionsContainer* actions = FActionsContainer;
  FActionsContainer = nullptr;
  delete actions;
}

// Built from the build's version constants, e.g. major 2, minor 5, patch 1 gives "2.5.1".
std::string TQuillonFile::Version() const {
  return std::to_string(STENDAR_VERSION_MAJOR) + "." + std::to_string(STENDAR_VERSION_MINOR) + "." +
         std::to_string(STENDAR_VERSION_PATCH);
}

// The null checks keep Proc from ever receiving nullptr while the destructor has cleared a field.
// The root argument is ignored.
void TQuillonFile::GetChildren(const std::function<void(rtl::TComponent*)>& Proc,
                               rtl::TComponent*) const {
  if (FActionsContainer) Proc(FActionsContainer);
  if (FTriggersContainer) Proc(FTriggersContainer);
}

// Setting the current container again returns at once, so it is not deleted. Container must not be
// null. Assigning the new pointer before deleting the old one means the old container's
// ContainerGone call no longer matches FActionsContainer, so no empty one replaces the new
// container.
void TQuillonFile::SetActionsContainer(TActionsContainer* Container) {
  if (Container == FActionsContainer) return;
  if (Container->Owner() != this) InsertComponent(Container);
  TActionsContainer* old = FActionsContainer;
  FActionsContainer = Container;
  delete old;
}

// Same order and reasons as SetActionsContainer, for the triggers container.
void TQuillonFile::SetTriggersContainer(TTriggersContainer* Container) {
  if (Container == FTriggersContainer) return;
  if (Container->Owner() != this) InsertComponent(Container);
  TTriggersContainer* old = FTriggersContainer;
  FTriggersContainer = Container;
  delete old;
}

// Only the address is compared, because the container may already be part-way through destruction.
// The two checks are independent, so a pointer equal to neither field changes nothing.
void TQuillonFile::ContainerGone(const rtl::TComponent* Container) {
  // Freed by someone else (a read that failed half-way): the document goes
  // on with an empty one rather than none.
  if (Container == FActionsContainer) FActionsContainer = new TActionsContainer(this);
  if (Container == FTriggersContainer) FTriggersContainer = new TTriggersContainer(this);
}

}  // namespace appfile
