#pragma once
// MD5 digests and Base64 through OpenSSL's EVP interface.

#include <optional>
#include <string>
#include <string_view>

namespace crypto {

// MD5 of the bytes as 32 hexadecimal digits (upper case).
std::string Md5Hex(std::string_view bytes);
// MD5 of a file's bytes, read once from start to end; nullopt (and errno
// set) when the file cannot be opened or read.
std::optional<std::string> Md5FileHex(const std::string& fileName);
// MD5 of the bytes of an open file from its current position to its end;
// nullopt (and errno set) when a read fails. The descriptor stays open.
std::optional<std::string> Md5FdHex(int fd);

// Standard Base64 (RFC 4648 alphabet, "=" padding), one unbroken line.
std::string Base64Encode(std::string_view bytes);
// Decodes Base64, skipping line breaks and blanks; nullopt when the text is
// not Base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace crypto
