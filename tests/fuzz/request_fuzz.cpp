// Fuzz target of the request reader: a body's bytes decoded as the service
// decodes them (as JSON and as a URL-encoded form), then read by the JSON
// reader. Built with clang and -fsanitize=fuzzer it is a libFuzzer entry;
// otherwise it carries its own bounded mutation driver (a ctest).
//
// Properties checked beyond "no crash": the decoded text is UTF-8 whose
// every line ends with CR LF, within the holding the server sets aside for
// the body; the request reader (outer pairs only) and the
// tree reader accept the same texts within the request limits and read the
// same outer pairs.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/http/JsonValue.h"
#include "platform/files/TextFile.h"
#include "service/DMServer.h"
#include "tests/fuzz/FuzzDriver.h"

namespace {

void Fail(const std::string& what, std::string_view input) {
  std::cerr << "request_fuzz: " << what << "\ninput (" << input.size() << " bytes):\n"
            << input << "\n";
  std::abort();
}

bool LinesEndWithCrLf(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return text.empty() || text.ends_with("\r\n");
}

void ReadRequest(std::string_view body, std::string_view contentType, std::string_view input) {
  const std::string text = RequestText(body, contentType);
  if (!platform::IsValidUtf8(text)) Fail("decoded text is not UTF-8", input);
  if (!LinesEndWithCrLf(text)) Fail("decoded text has a line without CR LF", input);
  if (body.size() + 2 * text.size() > RequestHolding(body, contentType))
    Fail("the text is longer than the holding set aside for it", input);
  std::string why;
  const std::optional<json::TJsonValue> request = json::ParseJson(text, &why);
  const std::optional<json::TJsonValue> tree = json::ParseJsonTree(text);
  if (!request) {
    // Only the request limits may refuse what the tree reader takes.
    if (tree && why.empty()) Fail("tree reader takes what the request reader refuses", input);
    return;
  }
  if (!why.empty()) Fail("accepted with a reason: " + why, input);
  if (!tree) Fail("request reader takes what the tree reader refuses", input);
  if (request->kind != tree->kind || request->pairs.size() != tree->pairs.size())
    Fail("the readers differ in kind or number of pairs", input);
  for (size_t i = 0; i < request->pairs.size(); ++i) {
    const json::TJsonPair& a = request->pairs[i];
    const json::TJsonPair& b = tree->pairs[i];
    if (a.first != b.first || a.second.kind != b.second.kind ||
        a.second.Value() != b.second.Value())
      Fail("the readers differ in pair " + std::to_string(i), input);
    // Get finds the first pair of a name.
    const json::TJsonValue* found = request->Get(a.first);
    size_t j = 0;
    while (request->pairs[j].first != a.first) ++j;
    if (found != &request->pairs[j].second) Fail("Get does not find the first pair", input);
  }
  (void)request->Value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ReadRequest(input, "application/json", input);
  ReadRequest(input, "application/x-www-form-urlencoded; charset=utf-8", input);
  return 0;
}

#ifndef STENDAR_LIBFUZZER
namespace {

const char* const kTokens[] = {"{",
                               "}",
                               "[",
                               "]",
                               ":",
                               ",",
                               "\"",
                               "\\",
                               "\\u",
                               "\\uD83D",
                               "\\uDE00",
                               "\\n",
                               "\\r",
                               "\\\"",
                               "\r",
                               "\n",
                               "\r\n",
                               " ",
                               "true",
                               "false",
                               "null",
                               "0",
                               "-1",
                               "1.5e3",
                               "\"cmd\"",
                               "\"appid\"",
                               "\"ping\"",
                               "\"crc\"",
                               "\"filename\"",
                               "\"filechecksum\"",
                               "\"data\"",
                               "\xEF\xBB\xBF",
                               "\xFF\xFE",
                               "\xFE\xFF",
                               "\xC4\x8D",
                               "\xE8",
                               "\xC3",
                               "\xED\xA0\x80"};

}  // namespace

int main(int argc, char** argv) {
  return fuzz_driver::Run(
      argc, argv, "request_fuzz", LLVMFuzzerTestOneInput,
      {"{\"cmd\":\"ping\"}",
       "{\"cmd\":\"checkin\",\"appid\":\"T1\",\"client\":\"android\",\"ver\":\"4.2.5\"}",
       "{\"cmd\":\"csv\",\"appid\":\"T1\",\"filename\":\"Items.csv\",\"offset\":0,\"force\":\"1\"}",
       "{\"cmd\":\"tbl\",\"filename\":\"a.csv\",\"data\":\"x\\r\\ny\",\"count\":2,\"o\":{\"p\":[1]}"
       "}",
       // UTF-16 LE with its mark and a surrogate pair: {"cmd":"<U+1F600>"}
       std::string("\xFF\xFE{\0\"\0c\0m\0d\0\"\0:\0\"\0\x3D\xD8\x00\xDE\"\0}\0", 26)},
      {std::begin(kTokens), std::end(kTokens)}, 20261216);
}
#endif
