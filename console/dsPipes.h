#pragma once
// TPipeServer: a server of one message-mode local pipe. Each client connects,
// sends one request of InDataSize bytes and gets one reply of OutDataSize
// bytes that the OnData handler fills on the main (GUI) thread. A request
// whose first two bytes are 0 stops the server. Here a pipe is a Unix-domain
// SOCK_SEQPACKET socket in the user's runtime folder, named from the server
// ("." or empty: this machine; no other server can be reached) and the pipe.
//
// Ownership: the server owns its thread, socket and buffers; destroying it
// stops the thread and only then closes the socket. OnData runs on the main
// thread while the server thread waits; it may read InData (InDataSize bytes)
// and write OutData (OutDataSize bytes, zero-filled) only during the call.

#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

class TPipeServer : public QThread {
 public:
  using TPipeDataRecieved = std::function<void(TPipeServer* Sender, const void* InData)>;

  // CreatePipeServer: builds the name, StartUpServer, then starts the thread.
  // Raises "Requested PIPE exists already." or "Could not create PIPE.".
  TPipeServer(const std::string& aServer, const std::string& aPipe, int32_t InDataSize,
              int32_t OutDataSize, TPipeDataRecieved OnData = nullptr);
  ~TPipeServer() override;

  int32_t InDataSize() const { return FInDataSize; }
  int32_t OutDataSize() const { return FOutDataSize; }
  // The reply buffer of the request being handled (null between requests).
  void* OutData() const { return FOutData; }
  void SetOutData(void* Value) { FOutData = Value; }
  const TPipeDataRecieved& OnData() const { return FOnData; }
  void SetOnData(TPipeDataRecieved Value) { FOnData = std::move(Value); }
  const std::string& PipeName() const { return FPipeName; }
  // The socket file of the pipe.
  const std::string& SocketPath() const { return FSocketPath; }
  bool HandleValid() const { return FHandle >= 0; }

  // The socket path a pipe name maps to (for clients).
  static std::string SocketPathFor(const std::string& aServer, const std::string& aPipe);
  // One request and its reply as a client would send it; false on failure.
  static bool CallNamedPipe(const std::string& Path, const std::string& Request,
                            std::string& Reply, int TimeoutMs);

  void StartUpServer();
  void ShutDownServer();

 protected:
  void run() override;  // Execute

 private:
  struct TCall;
  bool Dispatch(std::vector<char>& In, std::vector<char>& Out);

  int FHandle = -1;
  std::string FPipeName;
  std::string FSocketPath;
  TPipeDataRecieved FOnData;
  const void* FInData = nullptr;
  int32_t FInDataSize;
  int32_t FOutDataSize;
  void* FOutData = nullptr;
  int FWake[2] = {-1, -1};  // wakes the thread's wait
  std::atomic<bool> FStopping{false};
  std::shared_ptr<TCall> FPending;  // the handler call waited for
};
