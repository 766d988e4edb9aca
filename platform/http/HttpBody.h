#pragma once
// Internal to the HTTP server: a request body as it arrives. Up to
// kUncountedBody bytes stay in memory; a larger body goes whole to a file of
// its own that has no name (made with O_TMPFILE in the server's body
// folder, readable by this account only; where the file system has no such
// files, under a new random name removed at once), so it costs disk, not
// memory, while it arrives and waits, and is gone once closed, whatever
// ends the process. The files of all bodies together hold at most a set
// bound.

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files/FileDescriptor.h"
#include "platform/http/HttpServer.h"

namespace http {

// The folder where bodies wait and what their files may hold together.
class TBodyFiles {
 public:
  // Opens the folder; false (errno set) when it is none.
  bool Open(const std::string& folder);
  void SetBound(size_t bound) { bound_ = bound; }
  size_t Bound() const { return bound_; }
  // What the files hold now.
  size_t Used() const { return used_.load(std::memory_order_relaxed); }
  // The space free on the folder's file system; 0 when unknown.
  size_t FreeSpace() const;
  // A new file with no name, open for reading and writing; -1 with errno.
  int Make() const;
  // Counts `bytes` more; false (nothing counted) when that passes the bound.
  bool Take(size_t bytes);
  void Give(size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

 private:
  platform::Fd folder_;
  size_t bound_ = 0;
  std::atomic<size_t> used_{0};
};

// A body that goes to a file once larger than kUncountedBody: beast's Body for
// the request parser.
struct TSpillBody {
  class value_type {
   public:
    value_type();
    ~value_type();
    value_type(value_type&&) noexcept;
    value_type& operator=(value_type&&) noexcept;

    // Where its file is made; set before any byte arrives.
    TBodyFiles* files = nullptr;
    size_t size() const { return size_; }
    bool OnDisk() const;
    // The body; whole once it is in memory (see Load).
    std::string_view Text() const { return text_; }
    // Reads a body on disk into memory and closes its file; false (errno
    // set) when it cannot be read.
    bool Load();

   private:
    friend struct TSpillBody;
    struct File;
    // Adds bytes at the end; false (errno set) when they cannot be kept.
    bool Append(std::string_view bytes);
    bool Spill();
    std::string text_;
    std::unique_ptr<File> file_;
    size_t size_ = 0;
    bool toDisk_ = false;  // goes to a file from its first byte
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      body_.toDisk_ = length && *length > kUncountedBody;
      ec = {};
    }

    // A failure to keep the bytes comes as a system error (its errno).
    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      size_t taken = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers);
           it != boost::asio::buffer_sequence_end(buffers); ++it) {
        const boost::asio::const_buffer b = *it;
        if (!body_.Append({static_cast<const char*>(b.data()), b.size()})) {
          ec = boost::beast::error_code(errno, boost::beast::system_category());
          return taken;
        }
        taken += b.size();
      }
      ec = {};
      return taken;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace http
