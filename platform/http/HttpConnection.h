#pragma once
// Internal to the HTTP server, not part of its interface: one client
// connection (its reading, framing checks, body room, answering and
// closing) and what connections share with the server.

#include <atomic>
#include <boost/asio.hpp>
#include <cstddef>
#include <mutex>
#include <string>

#include "platform/http/HttpBody.h"
#include "platform/http/HttpServer.h"
#include "platform/http/MemoryBudget.h"

namespace http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Reads take what has arrived, at least this much room and at most that.
constexpr size_t kFirstRead = 512;
constexpr size_t kReadMax = 64 * 1024;

// A connection's place in the server's list; the connection itself is
// known to its own unit only.
struct ConnectionLink {
  ConnectionLink* prev_ = nullptr;  // the server's list, under its mutex
  ConnectionLink* next_ = nullptr;
};

// What connections share with the server.
struct Shared {
  THttpHandler handler;
  TRefusalHandler refusal;
  THoldingHandler holding;
  THttpOptions options;
  platform::TMemoryBudget bodies;
  TBodyFiles bodyFiles;
  size_t bodyLimit = 0;  // the largest body taken
  std::atomic<bool> stopping{false};
  std::atomic<size_t> open{0};
  // Every connection, for the deadline sweep.
  std::mutex connectionsMutex;
  ConnectionLink* first = nullptr;

  THttpAnswer Refusal(int status, const std::string& message) const {
    if (refusal) return refusal(status, message);
    return {status, "text/plain; charset=utf-8", message};
  }
  // Closes the connections whose deadline has passed.
  void ExpireDue();
};

// Serves a connection on an accepted socket.
void StartConnection(Shared& server, tcp::socket socket);
// Answers a connection beyond the cap with 503 at once and closes it.
void RefuseConnection(Shared& server, tcp::socket socket);

}  // namespace http
