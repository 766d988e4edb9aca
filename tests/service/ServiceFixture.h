#pragma once
// A server data module on a temporary data folder with a real clients.abs,
// for tests that call the request handler directly or over HTTP.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/files/TextFile.h"
#include "service/DMServer.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TempDir.h"

// The texts of a log file's lines, each checked for its time stamp.
inline std::vector<std::string> LogTexts(const std::string& file) {
  std::vector<std::string> texts;
  std::string bytes;
  if (!platform::TryReadFileBytes(file, bytes)) return texts;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "line without CR LF";
    if (end == std::string::npos) break;
    std::string line = bytes.substr(start, end - start);
    // "yyyy-mm-dd hh:nn:ss: "
    EXPECT_GE(line.size(), 21u);
    EXPECT_TRUE(line.size() >= 21 && line[4] == '-' && line[7] == '-' && line[10] == ' ' &&
                line[13] == ':' && line[16] == ':' && line.compare(19, 2, ": ") == 0)
        << line;
    texts.push_back(line.size() >= 21 ? line.substr(21) : line);
    start = end + 2;
  }
  return texts;
}

class ServiceFixture : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  std::string data = dir.path() + "Quillon/Stendar/";
  std::unique_ptr<TServerDataModule> module;

  void SetUp() override {
    module = std::make_unique<TServerDataModule>(data);
    module->PrepareDataFolder();
  }

  // Writes section "Settings" of Stendar4.ini; lines as "Key=Value".
  void Settings(const std::vector<std::string>& lines) {
    std::string text = "[Settings]\r\n";
    for (const auto& l : lines) text += l + "\r\n";
    platform::WriteFileBytes(data + "Stendar4.ini", text);
  }

  // The handler's answer text for a body.
  std::string Call(const std::string& body, const std::string& contentType = "application/json") {
    return module->IdHTTPServer1CommandGet(body, contentType).Text();
  }

  // Listens on a free port of 127.0.0.1 and returns it.
  int Listen(std::vector<std::string> settings = {}) {
    settings.push_back("Port=0");
    Settings(settings);
    module->listenHost = "127.0.0.1";
    module->StartServer();
    EXPECT_TRUE(module->Listening());
    return module->ListeningPort();
  }

  // A terminal request body with the required pairs and extra ones.
  static std::string Request(const std::string& cmd, const std::string& appid,
                             const std::string& extra = "") {
    return "{\"cmd\":\"" + cmd + "\",\"appid\":\"" + appid +
           "\",\"client\":\"android\",\"ver\":\"4.2.5\"" + (extra.empty() ? "" : "," + extra) + "}";
  }

  // Every row of table clients as column -> text ("<null>" for null).
  std::vector<std::map<std::string, std::string>> Rows() {
    db::TDatabase d;
    d.Open(data + "clients.abs");
    db::TQuery q(d);
    q.Open("SELECT * FROM clients ORDER BY Id");
    std::vector<std::map<std::string, std::string>> rows;
    for (; !q.Eof(); q.Next()) {
      std::map<std::string, std::string> row;
      for (size_t i = 0; i < q.FieldCount(); ++i) {
        db::TField f = q.Fields(i);
        row[f.FieldName()] = f.IsNull() ? "<null>" : f.AsString();
      }
      rows.push_back(row);
    }
    return rows;
  }

  void Sql(const std::string& sql) {
    db::TDatabase d;
    d.Open(data + "clients.abs");
    d.Execute(sql);
  }
};
