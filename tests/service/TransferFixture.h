#pragma once
// A running server on 127.0.0.1 with one registered terminal "T1" running the
// app "Stock", for protocol tests of the transfer and publishing commands.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/JsonValue.h"
#include "tests/service/ServiceFixture.h"

// A parsed answer with its raw text.
struct TAnswer {
  std::string text;
  json::TJsonValue value;
  // The pair's text ("<missing>" when the answer has no such pair).
  std::string operator[](const std::string& name) const {
    const json::TJsonValue* v = value.Get(name);
    return v ? v->Value() : "<missing>";
  }
  bool Has(const std::string& name) const { return value.Get(name) != nullptr; }
  // The names of the pairs in order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& p : value.pairs) names.push_back(p.first);
    return names;
  }
};

class TransferFixture : public ServiceFixture {
 protected:
  int port = 0;
  std::string apps = data + "Apps/";
  std::string app = apps + "Stock/";
  std::string client = data + "Clients/T1/";

  // Starts the server with AutoRegister on and the extra settings, and
  // registers T1 with app Stock (its folders are created).
  void Start(std::vector<std::string> settings = {}) {
    settings.push_back("AutoRegister=1");
    port = Listen(settings);
    for (const char* sub : {"", "Images", "Labels", "ToTerminal", "FromTerminal"})
      dir.MakeDir("Quillon/Stendar/Apps/Stock/" + std::string(sub));
    ASSERT_EQ(Post(Terminal("checkin")).text, "{\"status\":\"ok\",\"error\":\"\"}");
  }

  // A request of T1 (app Stock) with extra pairs.
  static std::string Terminal(const std::string& cmd, const std::string& extra = "",
                              const std::string& clientType = "android") {
    return "{\"cmd\":\"" + cmd + "\",\"appid\":\"T1\",\"client\":\"" + clientType +
           "\",\"ver\":\"4.2.5\",\"app\":\"Stock\"" + (extra.empty() ? "" : "," + extra) + "}";
  }

  // Posts over HTTP; the answer must be a JSON object.
  TAnswer Post(const std::string& body) {
    auto reply = testing_support::HttpPost(port, body);
    EXPECT_EQ(reply.status, 200);
    TAnswer a;
    a.text = reply.body;
    auto parsed = json::ParseJsonTree(reply.body);
    EXPECT_TRUE(parsed && parsed->IsObject()) << reply.body.substr(0, 300);
    if (parsed) a.value = std::move(*parsed);
    return a;
  }

  // Writes bytes to a file below the data folder (folders created).
  std::string Put(const std::string& relative, const std::string& bytes) {
    return dir.Write("Quillon/Stendar/" + relative, bytes);
  }
  std::string Get(const std::string& relative) { return dir.Read("Quillon/Stendar/" + relative); }

  // The texts of T1's log lines.
  std::vector<std::string> ClientLog() { return LogTexts(client + "log.txt"); }
};

// A JSON string of text: quotes, CR and LF escaped; backslashes pass
// through, so callers can write JSON escapes such as \u010D.
inline std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '\\';
    if (c == '\r') {
      out += "\\r";
      continue;
    }
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}
