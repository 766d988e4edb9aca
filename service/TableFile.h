#pragma once
// Table files read as a stream of lines (split at CR LF, CR or LF), so a
// table of any size is never held in memory. On request the MD5 of the whole
// file is summed on a second thread as the blocks are read (TFileBlocks).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files/SafeFs.h"
#include "service/FileBlocks.h"

// How a table file's text is coded, from its byte-order mark.
enum class TTableEncoding {
  Ansi,  // no mark: the ANSI code page
  Utf8,  // UTF-8 with its mark (UTF-16 files are served as decoded UTF-8)
};

class TTableLineReader {
 public:
  // Opens the file (no link below its root followed); raises
  // platform::EFOpenError or ELinkRefused when it cannot be read.
  // With `md5` the whole file (the mark included) is summed meanwhile.
  explicit TTableLineReader(const platform::TSafePath& file, bool md5 = false);
  // Reads an open file from its current position; takes the descriptor over.
  // fileName only names the file in errors.
  TTableLineReader(int fd, const std::string& fileName, bool md5 = false);
  ~TTableLineReader();
  TTableLineReader(const TTableLineReader&) = delete;
  TTableLineReader& operator=(const TTableLineReader&) = delete;

  // The next line's bytes in the file's own coding, without its line break;
  // the view lives until the next call. False at the end: a final line break
  // adds no empty line.
  bool Next(std::string_view& line);
  // The next run of the file's bytes, as they come, for readers that keep the
  // line breaks; not to be mixed with Next. A UTF-16 file comes as one run
  // of decoded UTF-8. False at the end.
  bool NextBlock(std::string_view& bytes);
  // Number of lines handed out so far.
  size_t LinesRead() const { return lines_; }
  TTableEncoding Encoding() const { return encoding_; }
  // The open file (owned by the reader).
  int Fd() const { return fd_; }
  // The file's size in bytes when it was opened.
  uint64_t Size() const { return size_; }

  // A line's text as UTF-8 (ANSI through CP1250; malformed UTF-8 as U+FFFD).
  std::string Decode(std::string_view line) const;
  // The MD5 of the file's bytes (32 upper-case hex digits), once summed;
  // only with `md5`. Raises EFOpenError when the file could not be read.
  std::string FinishMd5();

 private:
  // Reads the byte-order mark and sets the coding.
  void DetectCoding();
  // Reads the next block into buf_; false at the end of the file.
  bool Fill();

  std::string fileName_;
  int fd_ = -1;
  TTableEncoding encoding_ = TTableEncoding::Ansi;
  std::unique_ptr<TFileBlocks> blocks_;
  std::string_view buf_;         // unread bytes of the current block
  std::string carry_;            // a line begun in an earlier block
  std::string whole_;            // a UTF-16 file, decoded whole
  const char* lfEnd_ = nullptr;  // the next LF in the block, or its end
  bool carryOut_ = false;        // carry_ was handed out as the last line
  bool eof_ = false;
  bool skipLf_ = false;  // the last line ended in CR: an LF right after belongs to it
  size_t lines_ = 0;
  uint64_t size_ = 0;
};

// Number of characters (code points) of UTF-8 text.
size_t CharCount(std::string_view utf8);

// A line's text as UTF-8 from the file's coding (ANSI through CP1250;
// malformed UTF-8 as U+FFFD).
std::string DecodeTableLine(TTableEncoding encoding, std::string_view line);

// Number of characters of a line once decoded, without decoding it where
// that is not needed (every ANSI byte is one character).
size_t DecodedCharCount(TTableEncoding encoding, std::string_view line);
