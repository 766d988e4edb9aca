#pragma once
// The console's notices as one small interface, so the window's tests can
// answer them without a modal box. The default shows the message boxes.

#include <string>

class TConsoleDialogs {
 public:
  virtual ~TConsoleDialogs() = default;
  // An information box (MsgBoxInfo).
  virtual void Info(const std::string& Text);
  // An error's message, as the default handler shows it (MsgBoxError).
  virtual void Error(const std::string& Text);
};
