#include "service/FileVersion.h"

#include <sys/vfs.h>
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

TStamps StampsOfType(int64_t statfsType) {
  switch (static_cast<uint32_t>(statfsType)) {
    case 0x4d44:      // FAT (msdos, vfat): two seconds
    case 0x2011BAB0:  // exFAT: 10 ms
    case 0x4244:      // HFS: one second
    case 0x482b:      // HFS+
    case 0x9660:      // ISO 9660
      return TStamps::Coarse;
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs, virtiofs, ...)
    case 0x01021997:  // 9p
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x73757245:  // Coda
    case 0x564c:      // NCP
    case 0x7461636f:  // OCFS2
    case 0x01161970:  // GFS2
    case 0x0BD00BD0:  // Lustre
    case 0x47504653:  // GPFS
    case 0x786f4256:  // VirtualBox shared folders
      return TStamps::Foreign;
    default:
      return TStamps::Fine;
  }
}

// Looked at for each reading: the device numbers of network and FUSE mounts
// are given out again once unmounted, and one look beside a whole file's
// reading costs nothing.
TStamps StampsOf(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return TStamps::Foreign;
  return StampsOfType(static_cast<int64_t>(fs.f_type));
}

bool VersionSettled(const TFileIdentity& id, int64_t startNs, TStamps stamps) {
  constexpr int64_t kSecond = 1000000000;
  const int64_t stamp = std::max(id.modifiedNs, id.changedNs);
  const bool wholeSeconds = id.modifiedNs % kSecond == 0 && id.changedNs % kSecond == 0;
  int64_t margin = 0;
  if (stamps == TStamps::Foreign)
    margin = 300 * kSecond;
  else if (stamps == TStamps::Coarse || wholeSeconds)
    margin = 2 * kSecond;
  return stamp < startNs - margin;
}

bool VersionSettled(int fd, const TFileIdentity& id, int64_t startNs) {
  return VersionSettled(id, startNs, StampsOf(fd));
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
  if (VersionSettled(fd, id, start)) texts_.Keep(key, text);
  turn.Share(text);
  return textOf(text);
}

TVersionTexts& SentTexts() {
  static TVersionTexts texts(128u << 20);
  return texts;
}
