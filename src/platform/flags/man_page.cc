#include "platform/flags/man_page.h"

#include <fmt/format.h>

#include "platform/flags/help.h"

namespace flags {
namespace {

// Escapes troff's active characters; a "." or "'" that begins a line
// would start a request.
std::string escape(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

bool isDescription(const ManSection &section) { return section.title == "DESCRIPTION"; }

std::string render(const ManSection &section) {
  std::string out = fmt::format(".SH {}\n", escape(section.title));
  for (std::size_t i = 0; i < section.paragraphs.size(); ++i) {
    if (i > 0) out += ".PP\n";
    out += escape(section.paragraphs[i]) + "\n";
  }
  for (const auto &[term, text] : section.entries) {
    out += fmt::format(".TP\n\\fB{}\\fR\n{}\n", escape(term), escape(text));
  }
  return out;
}

}  // namespace

std::string ManPage(const OptionSet &options, std::string_view app) {
  std::string out = fmt::format(".TH {} 1\n.SH NAME\n{}\n.SH SYNOPSIS\n.B {}\n[<flags>]\n",
                                escape(app), escape(app), escape(app));
  for (const ManSection &section : options.man_sections()) {
    if (isDescription(section)) out += render(section);
  }
  out += ".SH OPTIONS\n";
  // The manual is the full reference, so hidden options are listed too:
  // they are left out of --help only to keep it short.
  for (const Option &option : options.options()) {
    out += fmt::format(".TP\n\\fB{}\\fR\n{}\n", escape(FlagColumn(option, false)),
                       escape(option.help()));
  }
  for (const ManSection &section : options.man_sections()) {
    if (!isDescription(section)) out += render(section);
  }
  return out;
}

}  // namespace flags
