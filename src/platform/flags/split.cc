#include "platform/flags/split.h"

#include <deque>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "platform/flags/args_file.h"

namespace flags {
namespace {

// Bounds "@file" expansions, counted over the whole line whether nested
// or side by side, so a file that names itself fails instead of looping.
constexpr int kMaxExpansions = 1000;

// Returns the byte length of the UTF-8 sequence that `lead` starts, so an
// unknown alias is reported as the whole character the user typed.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

class Splitter {
 public:
  Splitter(const OptionSet &options, std::vector<std::string> args)
      : options_(options),
        pending_(std::make_move_iterator(args.begin()), std::make_move_iterator(args.end())) {}

  utils::Result<std::vector<Given>> Run() {
    for (;;) {
      auto arg = pop();
      if (!arg) return utils::Unexpected(arg.error());
      std::optional<std::string> &next = *arg;
      if (!next) break;
      utils::Status status = step(std::move(*next));
      if (!status) return utils::Unexpected(status.error());
    }
    std::unordered_set<const Option *> seen;
    for (const Given &given : given_) {
      if (!seen.insert(given.option).second) {
        return utils::MakeError("flag '{}' cannot be repeated", given.option->name());
      }
    }
    return std::move(given_);
  }

 private:
  utils::Status step(std::string arg) {
    if (args_only_) return utils::MakeError("unexpected {}", arg);
    if (arg == "--") {
      args_only_ = true;
      return utils::Ok();
    }
    if (arg.starts_with("--")) return longOption(std::string_view(arg).substr(2));
    if (arg.starts_with('-')) return shortOptions(std::string_view(arg).substr(1));
    return utils::MakeError("unexpected {}", arg);
  }

  utils::Status longOption(std::string_view body) {
    std::size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    std::string typed = "--" + std::string(name);
    const Option *option = options_.Find(name);
    bool negated = false;
    if (option == nullptr && name.starts_with("no-")) {
      option = options_.Find(name.substr(3));
      if (option != nullptr && option->takes_value()) option = nullptr;
      negated = true;
    }
    if (option == nullptr) return utils::MakeError("unknown long flag '{}'", typed);
    if (!option->takes_value()) {
      given_.push_back({option, "", negated});
      // A switch never takes a value, so an attached one is a stray argument.
      if (eq != std::string_view::npos)
        return utils::MakeError("unexpected {}", body.substr(eq + 1));
      return utils::Ok();
    }
    if (eq != std::string_view::npos) {
      given_.push_back({option, std::string(body.substr(eq + 1)), false});
      return utils::Ok();
    }
    return takeValue(option, typed);
  }

  utils::Status shortOptions(std::string_view cluster) {
    if (cluster.empty()) return utils::MakeError("unknown short flag '-'");
    while (!cluster.empty()) {
      std::size_t length =
          std::min(sequenceLength(static_cast<unsigned char>(cluster[0])), cluster.size());
      std::string typed = "-" + std::string(cluster.substr(0, length));
      const Option *option = length == 1 ? options_.FindAlias(cluster[0]) : nullptr;
      if (option == nullptr) return utils::MakeError("unknown short flag '{}'", typed);
      cluster.remove_prefix(length);
      if (!option->takes_value()) {
        given_.push_back({option, "", false});
        continue;
      }
      if (!cluster.empty()) {
        given_.push_back({option, std::string(cluster), false});
        return utils::Ok();
      }
      return takeValue(option, typed);
    }
    return utils::Ok();
  }

  // Takes the next argument as the value of `option`, unless the line ends
  // or the next argument is itself an option.
  utils::Status takeValue(const Option *option, const std::string &typed) {
    auto arg = pop();
    if (!arg) return utils::Unexpected(arg.error());
    std::optional<std::string> &next = *arg;
    if (!next || next->starts_with('-')) {
      return utils::MakeError("expected argument for flag '{}'", typed);
    }
    given_.push_back({option, std::move(*next), false});
    return utils::Ok();
  }

  // Returns the next argument with "@file" arguments replaced by their
  // lines, or nullopt at the end of the line.
  utils::Result<std::optional<std::string>> pop() {
    while (!pending_.empty()) {
      std::string arg = std::move(pending_.front());
      pending_.pop_front();
      if (args_only_ || !arg.starts_with('@')) return arg;
      if (++expansions_ > kMaxExpansions) {
        return utils::MakeError("more than {} arguments files expanded at {}", kMaxExpansions, arg);
      }
      auto lines = ReadArgsFile(std::string_view(arg).substr(1));
      if (!lines) return utils::Unexpected(lines.error());
      // Each file is bounded on its own; this bounds a file that names a
      // large one many times.
      for (const auto &line : *lines) expanded_bytes_ += line.size() + 1;
      if (expanded_bytes_ > kMaxArgsFileBytes) {
        return utils::MakeError("arguments files larger than {} MiB in all at {}",
                                kMaxArgsFileBytes >> 20, arg);
      }
      pending_.insert(pending_.begin(), std::make_move_iterator(lines->begin()),
                      std::make_move_iterator(lines->end()));
    }
    return std::nullopt;
  }

  const OptionSet &options_;
  std::deque<std::string> pending_;
  std::vector<Given> given_;
  bool args_only_ = false;
  int expansions_ = 0;
  std::size_t expanded_bytes_ = 0;
};

}  // namespace

utils::Result<std::vector<Given>> Split(const OptionSet &options, std::vector<std::string> args) {
  return Splitter(options, std::move(args)).Run();
}

}  // namespace flags
