#include "service/FileVersion.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <utility>

size_t HashMix(size_t seed, uint64_t v) {
  return seed ^ (std::hash<uint64_t>()(v) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

size_t TFileIdentityHash::operator()(const TFileIdentity& id) const {
  size_t h = 0;
  for (uint64_t v : {id.device, id.inode, id.size, static_cast<uint64_t>(id.modifiedNs),
                     static_cast<uint64_t>(id.changedNs)})
    h = HashMix(h, v);
  return h;
}

TFileIdentity IdentityOf(const struct stat& st) {
  TFileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

std::optional<TFileIdentity> IdentityOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return IdentityOf(st);
}

int64_t CoarseNowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool VersionSettled(const TFileIdentity& id, int64_t startNs) {
  const int64_t stamp = std::max(id.modifiedNs, id.changedNs);
  const bool wholeSeconds = id.modifiedNs % 1000000000 == 0 && id.changedNs % 1000000000 == 0;
  return stamp < startNs - (wholeSeconds ? 2000000000 : 0);
}

size_t HeapBytes(const std::string& s) {
  static const size_t kInline = std::string().capacity();
  return s.capacity() > kInline ? HeapBlock(s.capacity() + 1) : 0;
}

size_t TVersionTexts::THash::operator()(const TKey& key) const {
  size_t h = TFileIdentityHash()(key.id);
  for (uint64_t v : key.variant) h = HashMix(h, v);
  return h;
}

std::shared_ptr<const std::string> TVersionTexts::Get(
    int fd, const TFileIdentity& id, std::initializer_list<uint64_t> variant,
    const std::function<std::optional<std::string>()>& make) {
  TKey key{id};
  std::copy_n(variant.begin(), std::min<size_t>(variant.size(), 4), key.variant);
  auto textOf = [](std::shared_ptr<const TText> t) {
    return std::shared_ptr<const std::string>(t, &t->text);
  };
  if (auto hit = texts_.Find(key)) return textOf(hit);
  auto turn = turns_.Take(key);
  if (auto made = turn.Made()) return textOf(made);
  if (auto hit = texts_.Find(key)) return textOf(hit);
  const int64_t start = CoarseNowNs();
  std::optional<std::string> made = make();
  if (!made) return nullptr;
  auto text = std::make_shared<TText>();
  text->text = std::move(*made);
  if (IdentityOf(fd) != id) return nullptr;
  if (VersionSettled(id, start)) texts_.Keep(key, text);
  turn.Share(text);
  return textOf(text);
}

TVersionTexts& SentTexts() {
  static TVersionTexts texts(128u << 20);
  return texts;
}
