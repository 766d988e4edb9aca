#include "service/FileVersion.h"

#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>

size_t HashMix(size_t seed, uint64_t v) {
  return seed ^ (std::hash<uint64_t>()(v) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

size_t TFileIdentityHash::operator()(const TFileIdentity& id) const {
  size_t h = 0;
  for (int64_t t : {id.modified.sec, id.modified.nsec, id.changed.sec, id.changed.nsec})
    h = HashMix(h, static_cast<uint64_t>(t));
  for (uint64_t v : {id.device, id.inode, id.size}) h = HashMix(h, v);
  return h;
}

namespace {

// -1: none; else the TStamps a TStampsOverride set.
std::atomic<int> g_stampsOverride{-1};

TFileTime TimeOf(const struct timespec& ts) {
  return {static_cast<int64_t>(ts.tv_sec), static_cast<int64_t>(ts.tv_nsec)};
}

}  // namespace

TFileIdentity IdentityOf(const struct stat& st) {
  TFileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.modified = TimeOf(st.st_mtim);
  id.changed = TimeOf(st.st_ctim);
  return id;
}

std::optional<TFileIdentity> IdentityOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return IdentityOf(st);
}

TFileTime CoarseNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return TimeOf(ts);
}

TStamps StampsOfType(int64_t statfsType) {
  switch (static_cast<uint32_t>(statfsType)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
    case 0x858458f6:  // ramfs
    case 0x794c7630:  // overlay
    case 0xF2F52010:  // F2FS
      return TStamps::Local;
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

TStampsOverride::TStampsOverride(TStamps stamps) { g_stampsOverride = static_cast<int>(stamps); }

TStampsOverride::~TStampsOverride() { g_stampsOverride = -1; }

// Looked at for each reading: the device numbers of network and FUSE mounts
// are given out again once unmounted, and one look beside a whole file's
// reading costs nothing.
TStamps StampsOf(int fd) {
  if (const int forced = g_stampsOverride; forced >= 0) return static_cast<TStamps>(forced);
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return TStamps::Foreign;
  return StampsOfType(static_cast<int64_t>(fs.f_type));
}

bool VersionSettled(const TFileIdentity& id, TFileTime start, TStamps stamps) {
  const bool local = stamps == TStamps::Local;
  const TFileTime stamp = local ? id.changed : std::max(id.modified, id.changed);
  const bool wholeSeconds = id.changed.nsec == 0 && (local || id.modified.nsec == 0);
  if (stamps == TStamps::Foreign)
    start.sec -= 300;
  else if (stamps == TStamps::Coarse || wholeSeconds)
    start.sec -= 2;
  return stamp < start;
}

bool VersionSettled(int fd, const TFileIdentity& id, TFileTime start) {
  return VersionSettled(id, start, StampsOf(fd));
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
  for (int letGo = 0;;) {
    if (auto hit = texts_.Find(key)) return textOf(hit);
    if (letGo >= kTurnsLetGo) return nullptr;
    auto turn = turns_.Take(key);
    // Let go with nothing: the version is made again only if the file
    // still has it (the caller reads anew when it is not made here).
    if (!turn) {
      if (IdentityOf(fd) != id) return nullptr;
      ++letGo;
      continue;
    }
    if (auto made = turn->Made()) return textOf(made);
    if (auto hit = texts_.Find(key)) return textOf(hit);
    if (IdentityOf(fd) != id) return nullptr;
    const TFileTime start = CoarseNow();
    std::optional<std::string> made = make();
    if (!made) return nullptr;
    auto text = std::make_shared<TText>();
    text->text = std::move(*made);
    if (IdentityOf(fd) != id) return nullptr;
    if (VersionSettled(fd, id, start)) texts_.Keep(key, text);
    turn->Share(text);
    return textOf(text);
  }
}

TVersionTexts& SentTexts() {
  static TVersionTexts texts(128u << 20);
  return texts;
}
