/*
 * Decodes a YAML node tree into C++ fields through a table of closures. Each binding method stores
 * a key with a closure that refers to its field; Decode then looks up the keys of a mapping in
 * that table and runs the closure found on the value. Nested records and merges lead back into the
 * same walk. One TypeErrors object is passed along to collect mismatches, so a value that does not
 * fit does not stop the rest.
 */
#include "platform/yaml/record.h"

#include <utility>

#include "platform/text/duration.h"
#include "platform/yaml/scalar.h"

namespace yaml {
namespace {

// Covers the plain words that Resolve reads as null, such as ~; a quoted "null" carries the tag
// "!" and stays text.
bool isNull(const Node& node) {
  return node.kind == Kind::kNull ||
         (node.kind == Kind::kScalar && Resolve(node) == ScalarType::kNull);
}

// Returns the value of an integer or float scalar when it fits 64 bits.
std::optional<std::int64_t> numberValue(const Node& node) {
  switch (Resolve(node)) {
    // Resolve read the text as a number already; a failed parse here would
    // mean the two disagree, and then the scalar is no number.
    case ScalarType::kInt: {
      auto number = ParseInt(node.value);
      if (!number) return std::nullopt;
      // An integer too large for 64 bits still resolves as kInt, so 9223372036854775808 ends here
      // without a value and is not tried as a float.
      return number->ToInt64();
    }
    case ScalarType::kFloat: {
      auto number = ParseFloat(node.value);
      if (!number) return std::nullopt;
      // 2.9 gives 2 and -2.9 gives -2; NaN and the infinities give no value.
      return TruncateToInt64(*number);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

Record::Record(std::string type_name) : type_name_(std::move(type_name)) {}

Record& Record::bind(std::string key, FieldDecoder decode) {
  fields_.push_back({std::move(key), std::move(decode)});
  return *this;
}

// Searches in binding order, so the first of two bindings with one key is used. The pointer leads
// into fields_ and may dangle after the next bind.
const Record::Field* Record::find(const std::string& key) const {
  for (const auto& field : fields_) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

Record& Record::Text(std::string key, std::string& field) {
  return bind(std::move(key), [&field](const Node& node, TypeErrors& errors) {
    if (isNull(node)) {
      field.clear();
    } else if (node.kind == Kind::kScalar) {
      // Takes the text whatever type it resolves to, so a plain 010 or yes arrives as those
      // characters.
      field = node.value;
    } else {
      errors.Add(node, "string");
    }
  });
}

Record& Record::Int64(std::string key, std::int64_t& field) {
  return bind(std::move(key), [&field](const Node& node, TypeErrors& errors) {
    if (isNull(node)) {
      field = 0;
    } else if (auto value = numberValue(node)) {
      field = *value;
    } else {
      errors.Add(node, "int64");
    }
  });
}

Record& Record::Count(std::string key, std::int64_t& field) {
  return bind(std::move(key), [&field](const Node& node, TypeErrors& errors) {
    if (isNull(node)) {
      field = 0;
      return;
    }
    if (node.kind == Kind::kScalar && Resolve(node) == ScalarType::kInt) {
      // The dereference relies on Resolve, which returns kInt only when ParseInt accepts the same
      // text. ToInt64 can still come back empty for a large number.
      if (auto value = ParseInt(node.value)->ToInt64(); value && *value >= 0) {
        field = *value;
        return;
      }
    }
    errors.Add(node, "uint");
  });
}

Record& Record::Bool(std::string key, bool& field) {
  return bind(std::move(key), [&field](const Node& node, TypeErrors& errors) {
    if (isNull(node)) {
      field = false;
    } else if (Resolve(node) == ScalarType::kBool && node.kind == Kind::kScalar) {
      // Not empty here, since Resolve finds kBool through ParseBool itself.
      field = *ParseBool(node.value);
    } else {
      errors.Add(node, "bool");
    }
  });
}

Record& Record::Duration(std::string key, std::chrono::nanoseconds& field) {
  return bind(std::move(key), [&field](const Node& node, TypeErrors& errors) {
    if (isNull(node)) {
      field = std::chrono::nanoseconds(0);
      return;
    }
    // A plain 90 resolves as an integer and becomes 90 nanoseconds below. Text that ParseDuration
    // refuses falls through to the error.
    if (node.kind == Kind::kScalar && Resolve(node) == ScalarType::kString) {
      if (auto parsed = text::ParseDuration(node.value)) {
        field = *parsed;
        return;
      }
    } else if (auto value = numberValue(node)) {
      field = std::chrono::nanoseconds(*value);
      return;
    }
    errors.Add(node, "duration");
  });
}

Record& Record::TextList(std::string key, std::vector<std::string>& field) {
  return bind(std::move(key), [&field](const Node& node, TypeErrors& errors) {
    if (isNull(node)) {
      field.clear();
      return;
    }
    if (node.kind != Kind::kSequence) {
      errors.Add(node, "[]string");
      return;
    }
    // Built apart from the field, then moved in whole: [a, [b], c] stores a and c and reports the
    // middle element.
    std::vector<std::string> list;
    list.reserve(node.items.size());
    for (const auto& item : node.items) {
      if (isNull(*item)) {
        list.emplace_back();
      } else if (item->kind == Kind::kScalar) {
        list.push_back(item->value);
      } else {
        errors.Add(*item, "string");
      }
    }
    field = std::move(list);
  });
}

Record& Record::Nested(std::string key, Record record) {
  // The closure owns the record, whose bindings still refer to the caller's fields.
  return bind(std::move(key), [record = std::move(record)](const Node& node, TypeErrors& errors) {
    record.Decode(node, errors);
  });
}

void Record::Decode(const Node& node, TypeErrors& errors) const {
  if (isNull(node)) {
    // Hands the null node to each decoder, which sets its own empty value; nested records pass it
    // on in the same way.
    for (const auto& field : fields_) field.decode(node, errors);
  } else if (node.kind == Kind::kMapping) {
    decodeMapping(node, errors);
  } else {
    errors.Add(node, type_name_);
  }
}

void Record::decodeMapping(const Node& node, TypeErrors& errors) const {
  for (std::size_t i = 0; i + 1 < node.items.size(); i += 2) {
    const Node& key = *node.items[i];
    const Node& value = *node.items[i + 1];
    if (key.kind != Kind::kScalar) continue;
    // A quoted "<<" has the tag "!" and is an ordinary key. A merge takes effect at its place in
    // the order, so entries after it overwrite what it brought.
    if (key.value == "<<" && key.tag.empty()) {
      merge(value, errors);
    } else if (const Field* field = find(key.value)) {
      field->decode(value, errors);
    }
  }
}

void Record::merge(const Node& node, TypeErrors& errors) const {
  if (node.kind == Kind::kMapping) {
    decodeMapping(node, errors);
    return;
  }
  if (node.kind == Kind::kSequence) {
    bool all_mappings = true;
    for (const auto& item : node.items) all_mappings = all_mappings && item->kind == Kind::kMapping;
    // One element of another kind refuses the whole sequence before any of it is applied; an empty
    // sequence merges nothing and is no error.
    if (all_mappings) {
      // Applies the sequence from its end so that earlier mappings win.
      for (auto it = node.items.rbegin(); it != node.items.rend(); ++it)
        decodeMapping(**it, errors);
      return;
    }
  }
  errors.Add(node, type_name_);
}

}  // namespace yaml
