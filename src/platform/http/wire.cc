#include "platform/http/wire.h"

#include <ctime>

#include <fmt/format.h>

#include "platform/http/target.h"
#include "platform/text/ascii.h"

namespace http {
namespace {

namespace bhttp = beast::http;

}  // namespace

utils::Result<Request> FromBeast(BeastRequest& in) {
  Request out;
  out.method = std::string(in.method_string());
  out.target = std::string(in.target());
  auto target = ParseTarget(out.target, out.method);
  if (!target) return utils::Unexpected(target.error());
  out.raw_path = std::move(target->raw_path);
  out.path = std::move(target->path);
  out.raw_query = std::move(target->raw_query);
  out.version = in.version();
  for (const auto& field : in) {
    out.headers.Add(std::string(field.name_string()), std::string(field.value()));
  }
  // An absolute-form target names the host itself and wins over the header.
  out.host = !target->host.empty() ? std::move(target->host)
                                   : std::string(out.headers.Get("Host").value_or(""));
  out.body = std::move(in.body());
  return out;
}

BeastResponse ToBeast(BufferedResponse& response, const Request& request, bool keep_alive) {
  BeastResponse out;
  out.version(11);
  int status = response.status();
  out.result(static_cast<unsigned>(status));
  if (bhttp::int_to_status(static_cast<unsigned>(status)) == bhttp::status::unknown) {
    out.reason(fmt::format("status code {}", status));
  }
  for (const auto& [name, value] : response.headers().All()) out.insert(name, value);
  if (out.find(bhttp::field::date) == out.end()) {
    out.set(bhttp::field::date, HttpDate(std::chrono::system_clock::now()));
  }
  bool bodyless = status < 200 || status == 204 || status == 304;
  std::string body = bodyless ? std::string() : response.TakeBody();
  if (!bodyless) {
    if (!body.empty() && out.find(bhttp::field::content_type) == out.end()) {
      out.set(bhttp::field::content_type, SniffContentType(body));
    }
    out.content_length(body.size());
  } else {
    out.erase(bhttp::field::content_length);
  }
  if (request.method != "HEAD") out.body() = std::move(body);
  out.erase(bhttp::field::connection);
  if (!keep_alive) {
    out.set(bhttp::field::connection, "close");
  } else if (request.version < 11) {
    // An HTTP/1.0 client closes unless told the connection stays.
    out.set(bhttp::field::connection, "keep-alive");
  }
  return out;
}

std::string HttpDate(std::chrono::system_clock::time_point time) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string SniffContentType(std::string_view body) {
  std::string_view head = body.substr(0, 512);
  auto first = head.find_first_not_of("\t\n\f\r ");
  std::string_view text = first == std::string_view::npos ? "" : head.substr(first);
  for (std::string_view tag : {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<BODY", "<TITLE", "<P", "<DIV",
                               "<A", "<TABLE", "<SCRIPT", "<STYLE", "<!--"}) {
    if (!text::StartsWithFoldAscii(text, tag)) continue;
    // A tag must end right after its name, or "<Pizza" would read as HTML.
    char next = text.size() > tag.size() ? text[tag.size()] : '\0';
    if (tag == "<!--" || next == ' ' || next == '>') return "text/html; charset=utf-8";
  }
  if (head.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (head.starts_with(std::string_view("\0\0\1\0", 4))) return "image/x-icon";
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return "image/gif";
  for (const char raw : head) {
    const auto c = static_cast<unsigned char>(raw);
    bool binary = c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b;
    if (binary) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

std::string ErrorReply(int status, std::string_view text) { return ErrorReply(status, text, {}); }

std::string ErrorReply(int status, std::string_view text, const Headers& extra) {
  std::string body = fmt::format("{} {}", status, text);
  std::string fields;
  for (const auto& [name, value] : extra.All()) fields += fmt::format("{}: {}\r\n", name, value);
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "{}Connection: close\r\n\r\n{}",
      body, body.size(), fields, body);
}

}  // namespace http
