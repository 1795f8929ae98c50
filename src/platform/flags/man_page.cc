#include "platform/flags/man_page.h"

#include <fmt/format.h>

#include "platform/flags/help.h"

namespace flags {
namespace {

// Escapes troff's active characters; a leading "." or "'" would start a
// request.
std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (out.starts_with('.') || out.starts_with('\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace

std::string ManPage(const OptionSet &options, std::string_view app) {
  std::string out =
      fmt::format(".TH {} 1\n.SH NAME\n{}\n.SH SYNOPSIS\n.B {}\n[<flags>]\n.SH OPTIONS\n",
                  escape(app), escape(app), escape(app));
  // The manual is the full reference, so hidden options are listed too:
  // they are left out of --help only to keep it short.
  for (const Option &option : options.options()) {
    out += fmt::format(".TP\n\\fB{}\\fR\n{}\n", escape(FlagColumn(option, false)),
                       escape(option.help()));
  }
  return out;
}

}  // namespace flags
