#include "service/DMServer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "lib/dsFileUtils.h"
#include "lib/dsIniUtils.h"
#include "platform/db/ClientsDatabase.h"
#include "platform/files/Paths.h"
#include "platform/files/SafeFs.h"
#include "platform/files/TextFile.h"
#include "service/ClientLookup.h"

namespace {

// Open connections kept between requests: one per request running at once
// under a heavy load.
constexpr size_t kIdleConnections = 128;

// What the server sends for a request without "cmd": its own page for 200.
const char* const kDefaultPage = "<HTML><BODY><B>200 OK</B></BODY></HTML>";
const char* const kAnswerType = "text/html; charset=utf-8";

http::THttpAnswer JsonAnswer(std::string text) { return {200, kAnswerType, std::move(text)}; }

std::string ErrorAnswer(const std::string& message) {
  TJsonObject o;
  o.AddString("error", message, TJsonRule::String2);
  return o.ToString();
}

// A log write that must not hide the error being reported: when the log
// itself fails, the line goes to standard error (the journal) instead.
void LogOrReport(TLogObject& log, const std::string& logName, const std::string& text) {
  try {
    log.Log(text);
  } catch (const std::exception& e) {
    std::cerr << "Cannot write to " << logName << " (" << EscapeControls(e.what())
              << "): " << EscapeControls(text) << std::endl;
  }
}

bool IsFormContentType(std::string_view contentType) {
  std::string_view media = contentType.substr(0, contentType.find(';'));
  return rtl::SameText(rtl::Trim(media), "application/x-www-form-urlencoded");
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// The seven ISO-8859-1 readings of bytes that occur in the UTF-8 form of
// č, Č, š, Š, ž and Ž, turned into their Windows-1250 readings. Works on the
// UTF-8 text: C2 and C3 only ever begin a two-byte character there.
std::string RestoreCp1250Letters(std::string text) {
  struct Row {
    unsigned char lead, trail;
    const char* to;
  };
  static const Row kRows[] = {
      {0xC2, 0x8D, "\xC5\xA4"},  // U+008D -> U+0164
      {0xC3, 0x85, "\xC4\xB9"},  // U+00C5 -> U+0139
      {0xC2, 0xA1, "\xCB\x87"},  // U+00A1 -> U+02C7
      {0xC2, 0xBE, "\xC4\xBE"},  // U+00BE -> U+013E
      {0xC2, 0x8C, "\xC5\x9A"},  // U+008C -> U+015A
      {0xC2, 0xBD, "\xCB\x9D"},  // U+00BD -> U+02DD
  };                             // U+00A0 stays U+00A0.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead != 0xC2 && lead != 0xC3) continue;
    auto trail = static_cast<unsigned char>(text[i + 1]);
    for (const Row& r : kRows) {
      if (r.lead == lead && r.trail == trail) {
        text[i] = r.to[0];
        text[i + 1] = r.to[1];
        break;
      }
    }
    ++i;
  }
  return text;
}

// The CR and LF characters of a text in turn, each kind found by memchr
// (a scan for either character alone is several times slower).
class TBreaks {
 public:
  explicit TBreaks(std::string_view text) : text_(text), cr_(Find('\r', 0)), lf_(Find('\n', 0)) {}
  // The first CR or LF at or after `from`, or npos.
  size_t Next(size_t from) {
    if (cr_ < from) cr_ = Find('\r', from);
    if (lf_ < from) lf_ = Find('\n', from);
    return std::min(cr_, lf_);
  }
  // The length of the break at `at`: 2 for CR LF, else 1.
  size_t Length(size_t at) const {
    return text_[at] == '\r' && at + 1 < text_.size() && text_[at + 1] == '\n' ? 2 : 1;
  }

 private:
  size_t Find(char c, size_t from) const {
    if (from >= text_.size()) return std::string_view::npos;
    const void* at = std::memchr(text_.data() + from, c, text_.size() - from);
    return at ? static_cast<size_t>(static_cast<const char*>(at) - text_.data())
              : std::string_view::npos;
  }

  std::string_view text_;
  size_t cr_, lf_;  // the next of each kind, npos when none is left
};

// The CR and LF characters of the text that are not one of a CR LF pair.
size_t LoneBreaks(std::string_view text) {
  size_t lone = 0;
  TBreaks breaks(text);
  for (size_t at = breaks.Next(0); at != std::string_view::npos;) {
    const size_t length = breaks.Length(at);
    lone += 2 - length;
    at = breaks.Next(at + length);
  }
  return lone;
}

// The text as a string list holds it and gives it back: every CR LF, lone
// CR or lone LF becomes CR LF, and a last line without a break gets one.
std::string JoinedLines(std::string_view text) {
  std::string out;
  // Exactly what it takes: a body's text is never held twice while growing.
  out.reserve(text.size() + LoneBreaks(text) + 2);
  TBreaks breaks(text);
  size_t i = 0;
  while (i < text.size()) {
    const size_t br = breaks.Next(i);
    if (br == std::string_view::npos) {
      out.append(text, i);
      out += "\r\n";
      break;
    }
    out.append(text, i, br - i);
    out += "\r\n";
    i = br + breaks.Length(br);
  }
  return out;
}

// The bytes at 0x80 or above.
size_t HighBytes(std::string_view bytes) {
  size_t i = 0, high = 0;
  uint64_t word;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::memcpy(&word, bytes.data() + i, 8);
    high += static_cast<size_t>(__builtin_popcountll(word & 0x8080808080808080u));
  }
  for (; i < bytes.size(); ++i) high += static_cast<unsigned char>(bytes[i]) >> 7;
  return high;
}

bool HasByteOrderMark(std::string_view bytes) {
  return bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
         bytes.starts_with("\xFE\xFF");
}

// Whether all bytes are below 0x80.
bool IsAscii(std::string_view bytes) {
  size_t i = 0;
  uint64_t word, any = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::memcpy(&word, bytes.data() + i, 8);
    any |= word;
  }
  for (; i < bytes.size(); ++i) any |= static_cast<unsigned char>(bytes[i]);
  return !(any & 0x8080808080808080u);
}

}  // namespace

std::string RequestText(std::string_view body, std::string_view contentType) {
  // Every decoding reads ASCII as itself, and the letter fix-up only
  // touches bytes above it.
  if (IsAscii(body)) return JoinedLines(body);
  std::string text;
  if (IsFormContentType(contentType)) {
    text = Latin1ToUtf8(body);
  } else if (!body.empty()) {
    text = platform::DecodeText(body);
  }
  return JoinedLines(RestoreCp1250Letters(std::move(text)));
}

size_t RequestHolding(std::string_view body, std::string_view contentType) {
  // The text re-joined: a lone CR or LF gains a character, a form's byte
  // above ASCII takes two, a code page's up to three; after a byte-order
  // mark no byte takes more than three. A last break may be added.
  const size_t high = HighBytes(body);
  size_t text = body.size() + LoneBreaks(body) + 2;
  if (high > 0) {
    if (IsFormContentType(contentType))
      text += high;
    else if (HasByteOrderMark(body))
      text = 3 * body.size() + 2;
    else
      text += 2 * high;
  }
  // The body stays; the decoded and joined texts are held together, then
  // the joined one and the values parsed from it, no larger.
  return body.size() + 2 * text;
}

TServerDataModule::TServerDataModule() : TServerDataModule(ds::CommonAppDataDir(ds::DataSubDir)) {}

TServerDataModule::TServerDataModule(std::string dataFolder) {
  settings_.dataFolder = platform::IncludeTrailingPathDelimiter(dataFolder);
  settings_.iniFileName = settings_.dataFolder + "Stendar4.ini";
  settings_.configFileName = settings_.dataFolder + "client_config.csv";
}

TServerDataModule::~TServerDataModule() { StopServer(); }

void TServerDataModule::PrepareDataFolder() {
  const std::string& data = settings_.dataFolder;
  if (!platform::ForceDirectories(data)) throw rtl::Exception("Cannot create folder " + data);
  for (const char* sub : {"Uploads", "Clients", "Apps"}) {
    if (!platform::MakeFoldersBeneath(platform::TSafePath(data, sub)))
      throw rtl::Exception("Cannot create folder " + data + sub);
  }
  db::EnsureClientsDatabase(data + "clients.abs");
}

void TServerDataModule::StartServer() {
  try {
    StopServer();
    settings_.iniFileName = settings_.dataFolder + "Stendar4.ini";
    settings_.configFileName = settings_.dataFolder + "client_config.csv";
    const int32_t port = ds::IniReadInteger(settings_.iniFileName, "Settings", "Port", 8060);
    int32_t chunk = ds::IniReadInteger(settings_.iniFileName, "Settings", "ChunkSize", 4);
    if (chunk < 1 || chunk > 2047) {
      std::cerr << "ChunkSize " << chunk << " is outside 1 to 2047: using 4" << std::endl;
      chunk = 4;
    }
    settings_.chunkSize = chunk * 1048576;
    if (port < 0 || port > 65535) {
      std::cerr << "Port " << port << " is not a valid port: not listening" << std::endl;
      return;
    }
    clients_ = std::make_unique<db::TConnectionPool>(settings_.dataFolder + "clients.abs",
                                                     kIdleConnections);
    // A database missing at the start is made at the first request that
    // finds it so; a file that is not one is never used.
    clients_->SetMaker(db::EnsureClientsDatabase);
    clients_->SetCheck(db::CheckClientsTable);
    clients_->Watch();
    settings_.clientsPool = clients_.get();
    http::THttpOptions options = serverOptions;
    options.bodyHoldsAtMost = kRequestHoldsAtMost;
    // Large bodies wait in the data folder, on disk, in files with no name.
    if (options.bodyFolder.empty()) options.bodyFolder = settings_.dataFolder;
    auto server = std::make_unique<http::THttpServer>(
        [this](std::string_view body, std::string_view contentType) {
          return IdHTTPServer1CommandGet(body, contentType);
        },
        options);
    server->SetHoldingHandler(RequestHolding);
    server->SetRefusalHandler([this](int status, const std::string& message) {
      TMyLogObject log;
      log.logFileName = settings_.dataFolder + "log.txt";
      log.logRoot = settings_.dataFolder;
      LogOrReport(log, log.logFileName, "Error " + message);
      return http::THttpAnswer{status, kAnswerType, ErrorAnswer(message)};
    });
    if (!server->Start(listenHost, port)) {
      std::cerr << "Cannot listen on port " << port << " (in use or not allowed)" << std::endl;
      return;
    }
    server_ = std::move(server);
    std::cerr << "Listening on port " << server_->Port() << ", data folder " << settings_.dataFolder
              << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "The server did not start: " << e.what() << std::endl;
  }
}

void TServerDataModule::StopServer() {
  if (server_) server_->Stop();
  server_.reset();
  settings_.clientsPool = nullptr;
  clients_.reset();
}

bool TServerDataModule::Listening() const { return server_ && server_->Active(); }

int TServerDataModule::ListeningPort() const { return server_ ? server_->Port() : 0; }

void TServerDataModule::Timer1Timer(rtl::TDateTime now) {
  const double today = std::floor(now);
  if (std::floor(lastRemove90_) >= today) return;
  // The day counts as done before the clean-up runs: a failure is not
  // repeated until the next day.
  lastRemove90_ = today;
  try {
    if (clients_) {
      RemoveOldClients(*clients_, now);
    } else {
      db::TConnectionPool clients(settings_.dataFolder + "clients.abs", 1);
      RemoveOldClients(clients, now);
    }
  } catch (const std::exception& e) {
    std::cerr << "The daily clean-up failed: " << e.what() << std::endl;
  }
}

http::THttpAnswer TServerDataModule::IdHTTPServer1CommandGet(std::string_view body,
                                                             std::string_view contentType) {
  // The request's operations below its folders open each root once.
  const platform::TRootScope roots;
  TRequest r(settings_);
  try {
    std::string why;
    auto parsed = json::ParseJson(RequestText(body, contentType), &why);
    if (!parsed)
      throw rtl::Exception(why.empty() ? "Cannot parse json" : "Cannot parse json: " + why);
    if (!parsed->IsObject()) throw rtl::Exception("Cannot parse json: not a JSON object");
    r.request = std::move(*parsed);
    const json::TJsonValue* cmd = r.request.Get("cmd");
    if (!cmd) return {200, "text/html", kDefaultPage};
    std::string errorText;
    try {
      DispatchCommand(r, cmd->ValueText());
    } catch (const std::exception& e) {
      errorText = BoundedMessage(rtl::MessageOf(e));
      LogOrReport(r.log, r.log.logFileName, "Error: " + errorText);
    } catch (...) {
      errorText = "Unknown error";
      LogOrReport(r.log, r.log.logFileName, "Error: " + errorText);
    }
    r.response.AddString("error", errorText, TJsonRule::String2);
    http::THttpAnswer answer = JsonAnswer({});
    answer.content = r.response.TakeString(answer.shared);
    return answer;
  } catch (const std::exception& e) {
    const std::string message = BoundedMessage(rtl::MessageOf(e));
    LogOrReport(r.log, r.log.logFileName, "Error " + message);
    return JsonAnswer(ErrorAnswer(message));
  } catch (...) {
    LogOrReport(r.log, r.log.logFileName, "Error Unknown error");
    return JsonAnswer(ErrorAnswer("Unknown error"));
  }
}
