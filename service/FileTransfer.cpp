#include "service/FileTransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "lib/dsIniUtils.h"
#include "lib/dsUtils.h"
#include "platform/files/Paths.h"
#include "platform/files/TextFile.h"
#include "service/ClientRowEdit.h"
#include "service/FileVersion.h"
#include "service/ServerProc.h"
#include "service/TransferFiles.h"

namespace {

const char* const kClientExe = "QuillonClient.exe";

// The Base64 text of the file open as fd (of version id) as a JSON string,
// made once per file version (SentTexts); nullptr when it could not be made so.
std::shared_ptr<const std::string> KeptData(int fd, const TFileIdentity& id, bool ios) {
  return SentTexts().Get(fd, id, {kSentFile, ios}, [&]() -> std::optional<std::string> {
    std::string bytes;
    if (!platform::TryReadBytesFd(fd, bytes)) return std::nullopt;
    return JsonString(Base64Data(bytes, ios), TJsonRule::Plain);
  });
}

// The file at path opened for reading (by the safe file layer's rule), with
// its identity; -1 when it does not open so.
int OpenPlainFile(const platform::TSafePath& path, TFileIdentity& id) {
  Fd fd(platform::OpenBeneath(path, O_RDONLY));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return -1;
  id = IdentityOf(st);
  return fd.release();
}

// Adds the file's data and name; fd is the file opened (-1: open it here).
void AddFile(TJsonObject& response, const platform::TSafePath& path, const std::string& fileName,
             bool ios, int fd = -1, const TFileIdentity& id = {}) {
  TFileIdentity opened = id;
  const Fd file(fd >= 0 ? fd : OpenPlainFile(path, opened));
  std::shared_ptr<const std::string> data;
  if (file.get() >= 0) data = KeptData(file.get(), opened, ios);
  if (data)
    response.AddJson("data", [&](std::string&) { response.AppendShared(data); });
  else  // read anew: its failure raises the file system's error
    response.AddString("data", Base64Data(platform::ReadBytesBeneath(path), ios));
  response.AddString("filename", platform::ExtractFileName(fileName));
}

platform::TSafePath AppFolder(TRequest& r) {
  return r.Beneath(RowFolder(r.query.FieldByName("AppPath").AsString(), "AppPath"));
}

}  // namespace

std::string Base64Data(std::string_view bytes, bool ios) {
  std::string text = Base64Text(bytes);
  return ios ? EscapeForIOS(text) : text;
}

void SendLabelFile(const json::TJsonValue& request, TJsonObject& response,
                   const platform::TSafePath& appFolder, TLogObject& log, bool ios) {
  const std::string fileName = CheckName(RequiredPair(request, "filename").Value(), "filename");
  platform::TSafePath path = appFolder / fileName;
  TFileIdentity id;
  Fd fd(OpenPlainFile(path, id));
  if (fd.get() < 0 && !platform::FileBeneath(path)) {
    path = SubFolder(appFolder, "Labels") / fileName;
    if (!platform::FileBeneath(path)) throw rtl::Exception(fileName + " is not on the server.");
  }
  log.Log("Send file " + fileName);
  AddFile(response, path, fileName, ios, fd.release(), id);
}

void SendImage(const json::TJsonValue& request, TJsonObject& response,
               const platform::TSafePath& appFolder, TLogObject& log, bool ios) {
  const std::string fileName = CheckName(RequiredPair(request, "filename").Value(), "filename");
  const platform::TSafePath path = SubFolder(appFolder, "images") / fileName;
  // One open serves the check, the version and the read; a file that does
  // not open so is looked at by name.
  TFileIdentity id;
  Fd fd(OpenPlainFile(path, id));
  if (fd.get() < 0 && !platform::FileBeneath(path))
    throw rtl::Exception(fileName + " is not on the server.");
  log.Log("Send image " + fileName);
  AddFile(response, path, fileName, ios, fd.release(), id);
}

void ReceiveImage(const json::TJsonValue& request, TJsonObject&,
                  const platform::TSafePath& fromTerminal, TLogObject& log) {
  const std::string fileName = CheckName(RequiredPair(request, "filename").Value(), "filename");
  const json::TJsonValue& data = RequiredPair(request, "data");
  if (!platform::FolderBeneath(fromTerminal))
    throw rtl::Exception(fromTerminal.Folder() + " does not exist.");
  const platform::TSafePath target = fromTerminal / fileName;
  log.Log("Download image " + fileName);
  if (platform::FileBeneath(target)) platform::UnlinkBeneath(target);
  // Written whole under a temporary name, so a reader never sees half an image.
  platform::WriteAtomicBeneath(target, Base64DecodeLenient(data.Value()));
  log.Log("Saved to " + target.Full());
}

void SendClientExe(const json::TJsonValue&, TJsonObject& response,
                   const platform::TSafePath& clientProgramFolder, TLogObject& log,
                   const std::string& clientType, bool ios) {
  CheckName(clientType, "client type", "folder");
  const platform::TSafePath path = SubFolder(clientProgramFolder, clientType) / kClientExe;
  if (!platform::FileBeneath(path)) throw rtl::Exception(path.Full() + " is not on the server.");
  log.Log("Send new Quillon client");
  response.AddString("data", Base64Data(platform::ReadBytesBeneath(path), ios));
}

void SendClientVersion(const json::TJsonValue& request, TJsonObject& response,
                       const platform::TSafePath& clientTypeFolder, TLogObject& log, bool ios) {
  const std::string ver = RequiredPair(request, "ver").Value();
  log.Log("Send quillon client");
  // A linked ver.ini is refused before the ini reader opens it.
  const platform::TSafePath verIni = clientTypeFolder / "ver.ini";
  platform::RefuseLink(verIni);
  const std::string serverVer = ds::IniReadString(verIni.Full(), "Client", "Ver", "1.0.0");
  if (ds::VersionIsLower(ver, serverVer)) {
    response.AddString("data",
                       Base64Data(platform::ReadBytesBeneath(clientTypeFolder / kClientExe), ios));
  } else {
    response.AddString("data", "");
  }
}

void HandleGetFile(TRequest& r) {
  SendLabelFile(r.request, r.response, AppFolder(r), r.log, r.IsIOS());
}

void HandleGetImg(TRequest& r) { SendImage(r.request, r.response, AppFolder(r), r.log, r.IsIOS()); }

void HandleSendImg(TRequest& r) {
  const platform::TSafePath fromTerminal =
      r.Beneath(RowFolder(r.query.FieldByName("FromTerminalPath").AsString(), "FromTerminalPath"));
  ReceiveImage(r.request, r.response, fromTerminal, r.log);
}

void HandleGetClient(TRequest& r) {
  SendClientExe(r.request, r.response, r.Beneath(r.clientProgramFolder), r.log,
                r.query.FieldByName("ClientType").AsString(), r.IsIOS());
  EditClientColumn(r, "Status", [](const db::TField& status) -> db::DbValue {
    return static_cast<int64_t>(ds::ClearBit(static_cast<int32_t>(status.AsInteger()), 2));
  });
}

void HandleClientVer(TRequest& r) {
  const std::string client = CheckName(r.ReadRequestValue("client"), "client", "folder");
  SendClientVersion(r.request, r.response, SubFolder(r.Beneath(r.clientProgramFolder), client),
                    r.log, r.IsIOS());
}
