#include "platform/text/error_reason.h"

#include <string.h>

#include <string_view>

#include "platform/text/ascii.h"

namespace text {

std::string ErrorReason(int error_number) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  return ErrorReason(std::string(::strerror_r(error_number, buffer, sizeof buffer)));
}

std::string ErrorReason(std::string message) {
  auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (message.empty() || !capital(message[0])) return message;
  // A first word with another capital is an acronym ("RPC", "I/O").
  const std::string_view first_word = std::string_view(message).substr(0, message.find(' '));
  for (char c : first_word.substr(1)) {
    if (capital(c)) return message;
  }
  message[0] = ToLowerAscii(message[0]);
  return message;
}

}  // namespace text
