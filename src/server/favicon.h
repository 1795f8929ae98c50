// The built-in icon served at "/favicon.ico".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "platform/http/message.h"

namespace server {

// Sizes of the icon file: header, one directory entry, the bitmap header,
// 32x32 pixels of 32 bits, and a one-bit mask of 32 rows of 4 bytes.
inline constexpr std::size_t kFaviconSize = 6 + 16 + 40 + 32 * 32 * 4 + 32 * 4;

// Favicon answers every request it gets with the icon, Content-Type
// "image/x-icon"; the router sends it "/favicon.ico" only. Copies share the
// bytes. Thread-safe: it only reads bytes fixed at construction.
class Favicon {
 public:
  void ServeHTTP(http::ResponseWriter& writer, const http::Request& request) const;
  void operator()(http::ResponseWriter& writer, const http::Request& request) const {
    ServeHTTP(writer, request);
  }

  // Returns the icon file, kFaviconSize bytes.
  const std::string& body() const { return *body_; }

 private:
  friend Favicon NewFavicon();
  explicit Favicon(std::shared_ptr<const std::string> body) : body_(std::move(body)) {}

  std::shared_ptr<const std::string> body_;
};

// Returns the icon handler over the built-in icon.
Favicon NewFavicon();

}  // namespace server
