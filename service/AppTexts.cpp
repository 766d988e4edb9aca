#include "service/AppTexts.h"

#include <cerrno>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "platform/rtl/Rtl.h"
#include "service/AppDelivery.h"
#include "service/ServerJson.h"

namespace {

const char* const kVersionKey = "AppVersion=";

TReadingSlots& ConversionSlots() {
  static TReadingSlots slots(kConversionsAtOnce);
  return slots;
}

// The app version from the app section of the text as stored.
std::optional<std::string> VersionOf(std::span<const std::string_view> lines) {
  for (std::string_view line : GetSubList(lines, "app begin", "app end"))
    if (line.starts_with(kVersionKey))
      return std::string(line.substr(std::string_view(kVersionKey).size()));
  return std::nullopt;
}

std::vector<std::string> SectionNames(std::span<const std::string_view> lines,
                                      std::string_view begin, std::string_view end) {
  std::vector<std::string> names;
  for (std::string_view line : GetSubList(lines, begin, end))
    names.emplace_back(line.substr(0, line.find('|')));
  return names;
}

// The terminal text's lines, each followed by CR LF, escaped by the rule.
std::shared_ptr<const std::string> Escaped(std::span<const std::string_view> lines,
                                           TJsonRule rule) {
  std::string lineBreak;
  AppendJsonEscaped(lineBreak, "\r\n", rule);
  size_t size = 0;
  for (std::string_view line : lines) size += line.size() + lineBreak.size();
  auto out = std::make_shared<std::string>();
  out->reserve(size + size / 16);
  for (std::string_view line : lines) {
    AppendJsonEscaped(*out, line, rule);
    *out += lineBreak;
  }
  return out;
}

// The terminal form of lines made into an entry.
void FillTerminal(TAppFileText& text, std::span<const std::string_view> lines) {
  text.full = true;
  text.data2 = Escaped(lines, TJsonRule::String2);
  // String3 differs only by TAB, VT and U+0001, which String2 leaves raw.
  const bool tabs = text.data2->find_first_of(std::string_view("\t\v\x01", 3)) != std::string::npos;
  text.data3 = tabs ? Escaped(lines, TJsonRule::String3) : text.data2;
  text.imports = SectionNames(lines, "import begin", "import end");
  text.prints = SectionNames(lines, "Printlabel begin", "Printlabel end");
}

// What a kept exception holds, roughly: the runtime's block with the object,
// and its message held twice (the standard exception's and the own copy).
size_t FailureBytes(const std::string& message) {
  return HeapBlock(256) + 2 * HeapBlock(message.size() + 32);
}

}  // namespace

size_t TAppFileText::Bytes() const {
  size_t size = failureBytes + (version ? HeapBytes(*version) : 0);
  // The terminal texts, each made by std::make_shared; String3's may be String2's.
  if (data2) size += SharedBlock<std::string>() + HeapBytes(*data2);
  if (data3 && data3 != data2) size += SharedBlock<std::string>() + HeapBytes(*data3);
  for (const auto* names : {&imports, &prints}) {
    size += HeapBytes(*names);
    for (const std::string& name : *names) size += HeapBytes(name);
  }
  return size;
}

TAppTextCache::TAppTextCache(size_t capacityBytes) : versions_(capacityBytes) {}

std::shared_ptr<const TAppFileText> TAppTextCache::Find(const TFileIdentity& id, bool full) {
  auto text = versions_.Find(id);
  if (text && full && !text->full) return nullptr;
  return text;
}

size_t TAppTextCache::TFileKeyHash::operator()(const TFileKey& key) const {
  return HashMix(HashMix(std::hash<uint64_t>()(key.device), key.inode), key.full);
}

std::shared_ptr<const TAppFileText> TAppTextCache::Get(int fd, const platform::TSafePath& path,
                                                       bool full) {
  // The text, or with `full` the error its conversion raised.
  auto served = [full](std::shared_ptr<const TAppFileText> text) {
    if (full && text->failure) std::rethrow_exception(text->failure);
    return text;
  };
  auto look = [&] {
    const auto id = IdentityOf(fd);
    if (!id) platform::RaiseBeneath(path, errno, false);
    return *id;
  };
  const TFileIdentity id = look();
  if (auto hit = Find(id, full)) return served(hit);
  // Not kept: the file's next reading serves, whatever version it finds
  // (every caller of the round opened the same file before it began).
  const TFileKey key{id.device, id.inode, full};
  return served(rounds_.Read(key, full ? &ConversionSlots() : nullptr, [&] {
    const TFileIdentity now = look();
    if (auto hit = Find(now, full)) return hit;
    return Make(fd, path, full, now);
  }));
}

std::shared_ptr<const TAppFileText> TAppTextCache::Make(int fd, const platform::TSafePath& path,
                                                        bool full, const TFileIdentity& id) {
  const TFileTime start = CoarseNow();
  auto text = Read(fd, path, full);
  // A file written while it was read gives no version to keep, nor does one
  // written just before.
  if (IdentityOf(fd) == id && VersionSettled(fd, id, start)) versions_.Keep(id, text);
  return text;
}

std::shared_ptr<const TAppFileText> TAppTextCache::Read(int fd, const platform::TSafePath& path,
                                                        bool full) {
  std::string bytes;
  if (!platform::TryReadBytesFd(fd, bytes)) platform::RaiseBeneath(path, errno, false);
  auto text = std::make_shared<TAppFileText>();
  std::optional<TAppText> stored = AppTextOf(std::move(bytes));
  const std::vector<std::string_view>& lines = stored->Lines();
  text->version = VersionOf(lines);
  text->empty = lines.empty();
  text->converted = !text->empty && lines[0].starts_with("object");
  if (text->empty) {
    text->full = true;
  } else if (!text->converted) {
    FillTerminal(*text, lines);
  } else if (full) {
    std::vector<std::string> converted;
    {
      std::vector<std::string> component(lines.begin(), lines.end());
      stored.reset();  // held once, as the document's input
      std::function<void()> hook;
      {
        std::lock_guard<std::mutex> lock(hookMutex_);
        hook = beforeConversion_;
      }
      if (hook) hook();
      ++conversions_;
      try {
        converted = ComponentToTerminalText(component);
      } catch (const rtl::Exception& e) {
        // What the text's structure gives, as a text would be: kept for the
        // version. Anything else (no memory) is the moment's and is raised.
        text->full = true;
        text->failure = std::current_exception();
        text->failureBytes = FailureBytes(rtl::MessageOf(e));
        return text;
      }
    }
    FillTerminal(*text, std::vector<std::string_view>(converted.begin(), converted.end()));
  }
  return text;
}

void TAppTextCache::SetCapacity(size_t capacityBytes) { versions_.SetCapacity(capacityBytes); }

size_t TAppTextCache::Bytes() const { return versions_.Bytes(); }

size_t TAppTextCache::Count() const { return versions_.Count(); }

size_t TAppTextCache::Conversions() const { return conversions_; }

size_t TAppTextCache::Waiting(const TFileIdentity& id) const {
  return rounds_.Waiting({id.device, id.inode, true}) +
         rounds_.Waiting({id.device, id.inode, false});
}

void TAppTextCache::SetBeforeConversion(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hookMutex_);
  beforeConversion_ = std::move(hook);
}

void TAppTextCache::Clear() { versions_.Clear(); }

TAppTextCache& AppTexts() {
  static TAppTextCache cache(256u << 20);
  return cache;
}
