// The system's text for a Windows error code, on one line. Windows only.
#pragma once

#include <string>

#include <windows.h>

// Asks the system for the code's message and flattens it to one line with the number appended: for
// 5, "Access is denied.\r\n" becomes "Access is denied (error 5)".
inline std::string WinErrorText(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message = length && text ? std::string(text, length) : std::string("unknown error");
  // The system allocated this buffer, so it is released here, once message holds its own copy.
  if (text) LocalFree(text);
  for (char& c : message) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!message.empty() && (message.back() == ' ' || message.back() == '.')) message.pop_back();
  return message + " (error " + std::to_string(code) + ")";
}
