#include "platform/flags/help.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "platform/text/ascii.h"

namespace flags {
namespace {

// Help rows: the two-space indent, the gap between the columns, and the
// first-column width at or beyond which the help text moves to its own line.
constexpr std::size_t kIndent = 2;
constexpr std::size_t kPadding = 2;
constexpr std::size_t kBreakWidth = 30;

std::size_t codePoints(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Fills lines greedily with the words of `text`, never past `width` code
// points unless a single word is longer. Returns at least one line.
std::vector<std::string> wrap(std::string_view text, std::ptrdiff_t width) {
  std::vector<std::string> lines(1);
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = text.find_first_not_of(" \t\n\r\v\f", pos);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\n\r\v\f", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    std::size_t length = codePoints(word);
    if (used > 0 && static_cast<std::ptrdiff_t>(used + 1 + length) > width) {
      lines.emplace_back();
      used = 0;
    }
    if (used > 0) {
      lines.back() += ' ';
      ++used;
    }
    lines.back() += word;
    used += length;
    pos = end;
  }
  return lines;
}

std::string render(const OptionSet &options, std::string_view app, int width, bool all) {
  std::vector<const Option *> shown;
  for (const Option &option : options.options()) {
    if (all || !option.hidden()) shown.push_back(&option);
  }
  bool pad_alias = std::any_of(shown.begin(), shown.end(),
                               [](const Option *option) { return option->alias().has_value(); });
  std::vector<std::string> firsts;
  std::size_t column = 0;
  for (const Option *option : shown) {
    firsts.push_back(FlagColumn(*option, pad_alias));
    if (firsts.back().size() < kBreakWidth) column = std::max(column, firsts.back().size());
  }
  std::string offset(kIndent + column + kPadding, ' ');
  auto text_width =
      static_cast<std::ptrdiff_t>(width) - static_cast<std::ptrdiff_t>(column + kPadding + kIndent);

  std::string out = fmt::format("usage: {} [<flags>]\n\nFlags:\n", app);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    std::vector<std::string> lines = wrap(shown[i]->help(), text_width);
    out += fmt::format("{:{}}{:<{}}{:{}}", "", kIndent, firsts[i], column, "", kPadding);
    if (firsts[i].size() >= kBreakWidth) out += "\n" + offset;
    out += lines[0] + "\n";
    for (std::size_t j = 1; j < lines.size(); ++j) out += offset + lines[j] + "\n";
  }
  out += "\n";
  return out;
}

}  // namespace

std::string FlagColumn(const Option &option, bool pad_alias) {
  std::string column;
  if (auto alias = option.alias()) {
    column = fmt::format("-{}, ", *alias);
  } else if (pad_alias) {
    column = "    ";
  }
  column += "--" + option.name();
  if (!option.takes_value()) return column;
  column += '=';
  if (option.default_text().empty()) {
    column += text::ToUpperAscii(option.name());
  } else if (option.kind() == Kind::kText) {
    column += fmt::format("\"{}\"", option.default_text());
  } else {
    column += option.default_text();
  }
  return column;
}

std::string Help(const OptionSet &options, std::string_view app, int width) {
  return render(options, app, width, false);
}

std::string LongHelp(const OptionSet &options, std::string_view app, int width) {
  return render(options, app, width, true);
}

int OutputWidth(int fd) {
  if (const char *columns = std::getenv("COLUMNS"); columns != nullptr && *columns != '\0') {
    std::string_view text(columns);
    // A leading "+" is accepted as an integer's sign, like "-".
    if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
    int width = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), width);
    if (error == std::errc() && end == text.data() + text.size() && !text.empty()) return width;
  }
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col != 0) return size.ws_col;
  return 80;
}

}  // namespace flags
