#include "service/ServerJson.h"

#include <cerrno>

#include "platform/Crypto.h"
#include "platform/OsError.h"
#include "platform/TextFile.h"

std::string JsonString(std::string_view text, TJsonRule rule) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  const bool escapes = rule != TJsonRule::Plain;
  const bool tabs = rule == TJsonRule::String3;
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        if (escapes) {
          out += "\\\\";
          continue;
        }
        break;
      case '/':
        if (escapes) {
          out += "\\/";
          continue;
        }
        break;
      case '\r':
        if (escapes) {
          out += "\\r";
          continue;
        }
        break;
      case '\n':
        if (escapes) {
          out += "\\n";
          continue;
        }
        break;
      case '\t':
      case '\v':
      case '\x01':
        if (tabs) {
          out += "\\t";
          continue;
        }
        break;
      default:
        break;
    }
    out += c;
  }
  out += '"';
  return out;
}

void TJsonObject::Name(std::string_view name) {
  if (count_++) body_ += ',';
  body_ += JsonString(name, TJsonRule::Plain);
  body_ += ':';
}

void TJsonObject::AddString(std::string_view name, std::string_view text, TJsonRule rule) {
  Name(name);
  body_ += JsonString(text, rule);
}

void TJsonObject::AddNumber(std::string_view name, int64_t value) {
  Name(name);
  body_ += rtl::IntToStr(value);
}

void TJsonObject::AddObject(std::string_view name, const TJsonObject& value) {
  Name(name);
  body_ += value.ToString();
}

void TJsonObject::AddArray(std::string_view name, const TJsonArray& value) {
  Name(name);
  body_ += value.ToString();
}

void TJsonArray::Separate() {
  if (count_++) body_ += ',';
}

void TJsonArray::AddString(std::string_view text, TJsonRule rule) {
  Separate();
  body_ += JsonString(text, rule);
}

void TJsonArray::AddNumber(int64_t value) {
  Separate();
  body_ += rtl::IntToStr(value);
}

void TJsonArray::AddObject(const TJsonObject& value) {
  Separate();
  body_ += value.ToString();
}

std::string EscapeForIOS(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\v':
      case '\t':
      case '\x01':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return rtl::Trim(out);
}

std::string Base64Text(std::string_view bytes) {
  const std::string coded = crypto::Base64Encode(bytes);
  constexpr size_t kLine = 76;
  std::string out;
  out.reserve(coded.size() + (coded.size() / kLine + 1) * 2);
  for (size_t i = 0; i < coded.size(); i += kLine) {
    out.append(coded, i, kLine);
    out += "\r\n";
  }
  return out;
}

std::string FileMD5(const std::string& fileName) {
  auto sum = crypto::Md5FileHex(fileName);
  if (!sum) {
    int err = platform::WinErrorFromErrno(errno);
    throw platform::EFOpenError("Cannot open file \"" + fileName + "\". " +
                                platform::SysErrorMessage(err));
  }
  return *sum;
}

std::vector<std::string> GetSubList(const std::vector<std::string>& lines,
                                    std::string_view beginMarker, std::string_view endMarker) {
  size_t b = 0, e = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == beginMarker)
      b = i;
    else if (lines[i] == endMarker)
      e = i;
  }
  std::vector<std::string> out;
  for (size_t i = b + 1; i < e; ++i) out.push_back(lines[i]);
  return out;
}
