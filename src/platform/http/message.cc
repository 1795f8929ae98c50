/*
 * Stores header fields as a flat list searched without regard to case, builds the plain-text error
 * replies, and gathers an answer in memory. In BufferedResponse a zero status means none is chosen
 * yet, and the first call that writes a status or body settles it.
 */
#include "platform/http/message.h"

#include "platform/text/ascii.h"

namespace http {
// A replaced field moves to the end of the list, since the old values are erased before the new
// one is appended.
void Headers::Set(std::string_view name, std::string value) {
  Del(name);
  Add(name, std::move(value));
}

void Headers::Add(std::string_view name, std::string value) {
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_,
                [&](const auto& field) { return text::EqualFoldAscii(field.first, name); });
}

// The view points into the stored string, so it must not be used after the fields change.
std::optional<std::string_view> Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (text::EqualFoldAscii(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : fields_) {
    if (text::EqualFoldAscii(key, name)) values.push_back(value);
  }
  return values;
}

void Error(ResponseWriter& writer, std::string_view message, int status) {
  auto& header = writer.Header();
  // A stale length or encoding from an earlier attempt would corrupt the reply.
  header.Del("Content-Length");
  header.Set("Content-Type", "text/plain; charset=utf-8");
  header.Set("X-Content-Type-Options", "nosniff");
  writer.WriteHeader(status);
  std::string body(message);
  body.push_back('\n');
  writer.Write(body);
}

void NotFound(ResponseWriter& writer, const Request&) { Error(writer, "404 page not found", 404); }

void BufferedResponse::WriteHeader(int status) {
  // The first status wins: after a Write has settled on 200, WriteHeader(500) changes nothing.
  if (status_ == 0) status_ = status;
}

void BufferedResponse::Write(std::string_view bytes) {
  if (status_ == 0) status_ = 200;
  body_.append(bytes);
}

void BufferedResponse::WriteOwned(std::string&& bytes) {
  if (status_ == 0) status_ = 200;
  // The buffer is taken over only while the body is empty; otherwise that would discard what
  // earlier writes stored.
  if (body_.empty()) {
    body_ = std::move(bytes);
  } else {
    body_.append(bytes);
  }
}

}  // namespace http
