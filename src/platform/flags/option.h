// One declared command-line option: names, value kind, default, help text and
// target.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace flags {

// Kind is what an option's value is converted to.
enum class Kind { kSwitch, kText, kInteger, kDuration };

// Value is a converted option value; its alternative follows the option's Kind.
using Value = std::variant<bool, std::string, std::int64_t, std::chrono::nanoseconds>;

// Option is declared once by the module that owns it and then read by the
// parser. Setters return *this so a declaration reads as one chain:
//   set.Flag("config", "Configuration
//   file").Short('c').Default("/x").Text(&path);
// Not thread-safe: declare and parse on one thread before others start.
class Option {
 public:
  Option(std::string name, std::string help) : name_(std::move(name)), help_(std::move(help)) {}

  // Sets the one-letter alias used as "-c".
  Option &Short(char alias) {
    alias_ = alias;
    return *this;
  }
  // Sets the text converted when the option is not given.
  Option &Default(std::string text) {
    default_ = std::move(text);
    return *this;
  }
  // Leaves the option out of the help listing.
  Option &Hidden() {
    hidden_ = true;
    return *this;
  }

  // Each of these fixes the value kind; a non-null target receives the
  // converted value when the parse succeeds. The target stays owned by the
  // caller.
  void Switch(bool *target = nullptr) { Bind(Kind::kSwitch, target); }
  void Text(std::string *target = nullptr) { Bind(Kind::kText, target); }
  void Integer(std::int64_t *target = nullptr) { Bind(Kind::kInteger, target); }
  void Duration(std::chrono::nanoseconds *target = nullptr) { Bind(Kind::kDuration, target); }

  const std::string &name() const { return name_; }
  const std::string &help() const { return help_; }
  std::optional<char> alias() const { return alias_; }
  const std::string &default_text() const { return default_; }
  bool hidden() const { return hidden_; }
  Kind kind() const { return kind_; }
  bool takes_value() const { return kind_ != Kind::kSwitch; }

  // Writes `value` to the bound target, if any; the value's alternative must
  // match kind().
  void Store(const Value &value) const;

 private:
  using Target = std::variant<std::monostate, bool *, std::string *, std::int64_t *,
                              std::chrono::nanoseconds *>;
  template <typename T>
  void Bind(Kind kind, T *target) {
    kind_ = kind;
    if (target != nullptr) {
      target_ = target;
    } else {
      target_ = std::monostate{};
    }
  }

  std::string name_;
  std::string help_;
  std::optional<char> alias_;
  std::string default_;
  bool hidden_ = false;
  Kind kind_ = Kind::kSwitch;
  Target target_;
};

}  // namespace flags
