#pragma once
// Whole-file reads and writes of bytes and text. Text inside is UTF-8; on disk
// it is decoded by its byte-order mark (UTF-8, UTF-16 LE/BE), else by the
// ANSI code page (CP1250), and written as UTF-8 (with or without mark) or CP1250.

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Rtl.h"

namespace platform {

// "Cannot open file "<path>". <reason>": a file could not be opened or read.
class EFOpenError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// "Cannot create file "<path>". <reason>": a file could not be created or written.
class EFCreateError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

enum class TextEncoding {
  Utf8,     // UTF-8 without byte-order mark
  Utf8Bom,  // UTF-8 with byte-order mark
  Ansi,     // the ANSI code page, CP1250
};

// --- reading -----------------------------------------------------------------
// The file's bytes; false (bytes cleared) when it cannot be opened or read
// or is not a regular file (a FIFO is never waited for).
bool TryReadFileBytes(const std::string& path, std::string& bytes);
// The file's bytes; EFOpenError when it cannot be opened or read.
std::string ReadFileBytes(const std::string& path);

// Text of bytes by their byte-order mark (which is dropped); without one, the
// bytes are CP1250. Malformed UTF-8/UTF-16 becomes U+FFFD.
std::string DecodeText(std::string_view bytes);
// As DecodeText, but bytes without a mark that are well-formed UTF-8 are
// taken as UTF-8; only other bytes are CP1250.
std::string DecodeTextPreferUtf8(std::string_view bytes);
// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

// DecodeText of the file; EFOpenError when it cannot be read.
std::string ReadTextFile(const std::string& path);
// The file's text split into lines (CR LF, CR or LF), as a string list loads it.
std::vector<std::string> ReadTextLines(const std::string& path);

// --- writing -----------------------------------------------------------------
// The bytes of text in the encoding (with the mark for Utf8Bom).
std::string EncodeText(std::string_view text, TextEncoding encoding);

// Creates or truncates the file and writes the bytes; EFCreateError on failure.
void WriteFileBytes(const std::string& path, std::string_view bytes);
// Replaces the file as a whole: the bytes go to a temporary file in the same
// folder, which is then renamed over path. Readers see the old or the new
// file, never a part. The file is the last name of path, never followed as
// a link, and keeps an existing file's owner, group and rights as far as
// this process may give them (WriteAtomicBeneath, platform/files/SafeFs.h).
// EFCreateError on failure; ELinkRefused for a link at path.
void WriteFileAtomic(const std::string& path, std::string_view bytes);
// Writes text in the encoding (atomically when asked).
void WriteTextFile(const std::string& path, std::string_view text, TextEncoding encoding,
                   bool atomic = false);
// Writes every line followed by CR LF, as a string list saves itself.
void WriteTextLines(const std::string& path, const std::vector<std::string>& lines,
                    TextEncoding encoding, bool atomic = false);
// Appends line + CR LF to the file, creating it when missing; one write, so
// concurrent appenders never interleave inside a line. EFCreateError on failure.
void AppendTextLine(const std::string& path, std::string_view line,
                    TextEncoding encoding = TextEncoding::Ansi);

}  // namespace platform
