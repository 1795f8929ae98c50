/*
 * Decodes YAML nodes straight into C++ variables through a table of keys and decoding closures.
 * Each binding call appends an entry whose closure holds a reference to its target, and Decode
 * later walks a mapping and runs the closure of every bound key it meets. A value that does not
 * fit adds a line to the shared TypeErrors and the walk goes on, so one pass gathers the errors of
 * the whole tree. Nested records repeat the walk with their own table, while FindUnknown makes a
 * separate walk that writes to no field. Keys must be bound before decoding, since an unbound key
 * is passed over.
 */
#include "platform/yaml/record.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/text/duration.h"
#include "platform/yaml/scalar.h"

namespace yaml {
namespace {

// Covers both a null node and a plain scalar spelling a null word. A quoted "null" resolves to a
// string, so it stays text.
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
      // An integer can still lack a value here: 9223372036854775808 is one past the signed range
      // and gives nullopt.
      return number->ToInt64();
    }
    case ScalarType::kFloat: {
      auto number = ParseFloat(node.value);
      if (!number) return std::nullopt;
      return TruncateToInt64(*number);
    }
    default:
      return std::nullopt;
  }
}

// Returns true for the key "<<", plain and untagged, that merges mappings.
bool isMergeKey(const Node& key) {
  return key.kind == Kind::kScalar && key.value == "<<" && key.tag.empty();
}

}  // namespace

Record::Record(std::string type_name) : type_name_(std::move(type_name)) {}

Record& Record::bind(std::string key, FieldDecoder decode, std::shared_ptr<const Record> nested) {
  // RecordList sets the last two members through fields_.back() right after this call, so the new
  // entry must stay at the end.
  fields_.push_back({std::move(key), std::move(decode), std::move(nested), false, nullptr});
  return *this;
}

const Record::Field* Record::find(const std::string& key) const {
  // Returns the first match in binding order. The pointer leads into fields_, whose storage a
  // later bind may move, so use it at once.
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
      // Copies the text without resolving it, so `yes` or `1.50` arrives as written, not as a
      // boolean or a number.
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
      // -1 fails the lower bound and a number past the int64 range has no value; both fall through
      // to the error below with the field unchanged.
      if (auto value = ParseInt(node.value)->ToInt64(); value && *value >= 0) {
        field = *value;
        return;
      }
    }
    errors.Add(node, "uint");
  });
}

Record& Record::CountOrWord(std::string key, std::string word, std::int64_t& field, bool& is_word) {
  return bind(std::move(key),
              [word = std::move(word), &field, &is_word](const Node& node, TypeErrors& errors) {
                if (isNull(node)) {
                  field = 0;
                  is_word = false;
                  return;
                }
                // The number is tried before the word, so a word that itself reads as a count
                // would never be matched.
                if (node.kind == Kind::kScalar && Resolve(node) == ScalarType::kInt) {
                  if (auto value = ParseInt(node.value)->ToInt64(); value && *value >= 0) {
                    field = *value;
                    is_word = false;
                    return;
                  }
                }
                // `field` keeps its earlier value here, so a reader of the two must look at
                // `is_word` first.
                if (node.kind == Kind::kScalar && node.value == word) {
                  is_word = true;
                  return;
                }
                // A bad number reads as it does for a plain count; only text, which
                // might be a misspelt word, is told the word exists.
                const ScalarType type = Resolve(node);
                // With the word `auto`, -5 is reported as "into uint" and `atuo` as "into uint or
                // auto".
                const bool number = type == ScalarType::kInt || type == ScalarType::kFloat;
                errors.Add(node, number ? "uint" : "uint or " + word);
              });
}

Record& Record::Bool(std::string key, bool& field) {
  return bind(std::move(key), [&field](const Node& node, TypeErrors& errors) {
    if (isNull(node)) {
      field = false;
    } else if (Resolve(node) == ScalarType::kBool && node.kind == Kind::kScalar) {
      // The dereference depends on Resolve having found a boolean word, so that test must stay in
      // front of it.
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
    // Text and numbers part here: "1h30m" resolves to a string and is parsed, while a bare 1500
    // goes to numberValue and means 1500 nanoseconds. Text that does not parse skips the number
    // branch and reaches the error.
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
    // The list replaces the field even when some elements fail: [a, [b], c] stores a and c and
    // records one error.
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

namespace {

// Decodes the entries of the mapping `node` into `map` in document order,
// as a record's mapping is decoded: "<<" lays in the entries of the mapping
// (or the sequence of mappings, earlier ones winning) it names.
void decodeTextMapping(const Node& node, std::map<std::string, std::string>& map,
                       const Record::KeyCheck& check_key, TypeErrors& errors) {
  // Items alternate key and value. A merge writes its entries at the point where "<<" stands, so
  // {<<: {a: 1}, a: 2} ends with a = 2.
  for (std::size_t i = 0; i + 1 < node.items.size(); i += 2) {
    const Node& name = *node.items[i];
    const Node& value = *node.items[i + 1];
    if (isMergeKey(name)) {
      if (value.kind == Kind::kMapping) {
        decodeTextMapping(value, map, check_key, errors);
      } else if (value.kind == Kind::kSequence &&
                 std::all_of(value.items.begin(), value.items.end(),
                             [](const NodePtr& item) { return item->kind == Kind::kMapping; })) {
        // Each write replaces the one before, so the first mapping has to be applied last: [{a:
        // 1}, {a: 2}] leaves a = 1.
        for (auto it = value.items.rbegin(); it != value.items.rend(); ++it) {
          decodeTextMapping(**it, map, check_key, errors);
        }
      } else {
        errors.Add(value, "map[string]string");
      }
      continue;
    }
    if (name.kind != Kind::kScalar) {
      errors.Add(name, "string");
      continue;
    }
    // Runs before the value is looked at, so a refused key gives one error whatever its value is.
    // Merged keys pass through the same check.
    if (check_key) {
      if (std::string why = check_key(name.value); !why.empty()) {
        errors.AddProblem(name.line, why);
        continue;
      }
    }
    if (isNull(value)) {
      // Indexing creates the entry if needed, and clearing it also empties a value left by an
      // earlier duplicate or a merge.
      map[name.value].clear();
    } else if (value.kind == Kind::kScalar) {
      map[name.value] = value.value;
    } else {
      errors.Add(value, "string");
    }
  }
}

}  // namespace

Record& Record::TextMap(std::string key, std::map<std::string, std::string>& field,
                        KeyCheck check_key) {
  return bind(std::move(key),
              [&field, check_key = std::move(check_key)](const Node& node, TypeErrors& errors) {
                if (isNull(node)) {
                  field.clear();
                  return;
                }
                if (node.kind != Kind::kMapping) {
                  errors.Add(node, "map[string]string");
                  return;
                }
                std::map<std::string, std::string> map;
                decodeTextMapping(node, map, check_key, errors);
                field = std::move(map);
              });
}

// Gives the RecordList template in the header access to isNull, which is local to this file.
bool Record::isNullValue(const Node& node) { return isNull(node); }

bool Record::decodeElement(const Node& item, Record& element, const std::string& short_key,
                           TypeErrors& errors) {
  Field* field = nullptr;
  for (auto& candidate : element.fields_) {
    if (candidate.key == short_key) field = &candidate;
  }
  // An element can only be accepted through its short key, so the record must bind that key.
  if (field == nullptr) return false;
  // Whether the short key was met, and fitted each time it was.
  bool seen = false;
  bool fits = true;
  FieldDecoder original = field->decode;
  // Both forms of an element reach the short key through this wrapper, which notes the visit. It
  // captures locals by reference and stays in `element` after the return, so the record must not
  // be decoded again; RecordList makes a new one for each item.
  field->decode = [&](const Node& node, TypeErrors& field_errors) {
    seen = true;
    // A decoder signals failure only by adding an error, so the count is compared. One failure is
    // final: a later duplicate that fits does not bring the element back.
    const std::size_t before = field_errors.size();
    original(node, field_errors);
    fits = fits && field_errors.size() == before;
  };
  // Null is handled here and not by Decode, which would pass it to every field of the element
  // instead of the short key alone.
  if (item.kind == Kind::kScalar || isNull(item)) {
    field->decode(item, errors);
  } else if (item.kind == Kind::kMapping) {
    // Errors in other fields are recorded but do not drop the element; only the short key decides
    // that.
    element.Decode(item, errors);
    if (!seen) {
      errors.AddProblem(item.line,
                        fmt::format("missing key \"{}\" in {}", short_key, element.type_name_));
    }
  } else {
    // Neither form: reported as a value the short key cannot take.
    original(item, errors);
    return false;
  }
  return seen && fits;
}

Record& Record::Nested(std::string key, Record record) {
  // The closure decodes through this record and the table entry lets findUnknown walk it, so both
  // share ownership of one object.
  auto nested = std::make_shared<const Record>(std::move(record));
  return bind(
      std::move(key),
      [nested](const Node& node, TypeErrors& errors) { nested->Decode(node, errors); }, nested);
}

void Record::Decode(const Node& node, TypeErrors& errors) const {
  if (isNull(node)) {
    // Hands the null node to every decoder, nested ones included, so a single null empties the
    // whole subtree.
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
    if (isMergeKey(key)) {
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
    // The whole sequence is checked before anything is applied, so a mixed one changes no field
    // and gives one error.
    for (const auto& item : node.items) all_mappings = all_mappings && item->kind == Kind::kMapping;
    if (all_mappings) {
      // Applies the sequence from its end so that earlier mappings win.
      for (auto it = node.items.rbegin(); it != node.items.rend(); ++it)
        decodeMapping(**it, errors);
      return;
    }
  }
  errors.Add(node, type_name_);
}

void Record::FindUnknown(const Node& node, std::vector<UnknownKey>& unknown) const {
  Walked walked;
  findUnknown(node, "", walked, unknown);
}

void Record::findUnknown(const Node& node, const std::string& prefix, Walked& walked,
                         std::vector<UnknownKey>& unknown) const {
  // The record is part of the pair because a mapping aliased under two records must be checked
  // against each. Elements of one list share a record, so a repeated alias there is reported once.
  if (node.kind != Kind::kMapping || !walked.insert({&node, this}).second) return;
  for (std::size_t i = 0; i + 1 < node.items.size(); i += 2) {
    const Node& key = *node.items[i];
    const Node& value = *node.items[i + 1];
    if (isMergeKey(key)) {
      // Reads the merge as Decode does: a mapping, or a sequence of nothing else.
      if (value.kind != Kind::kSequence) {
        // The prefix stays the same because merged keys count as keys of the outer mapping.
        findUnknown(value, prefix, walked, unknown);
      } else if (std::all_of(value.items.begin(), value.items.end(),
                             [](const NodePtr& item) { return item->kind == Kind::kMapping; })) {
        for (const auto& item : value.items) findUnknown(*item, prefix, walked, unknown);
      }
      continue;
    }
    const Field* field = key.kind == Kind::kScalar ? find(key.value) : nullptr;
    if (field == nullptr) {
      unknown.push_back({prefix + (key.kind == Kind::kScalar ? key.value : "?"), key.line});
    } else if (field->list) {
      if (value.kind != Kind::kSequence) continue;
      // Paths carry no index, so a stray `nme` in any element of `targets` reads "targets.nme" and
      // only the line tells them apart.
      for (const auto& item : value.items) {
        field->nested->findUnknown(*item, prefix + key.value + ".", walked, unknown);
      }
    } else if (field->nested) {
      field->nested->findUnknown(value, prefix + key.value + ".", walked, unknown);
    }
  }
}

}  // namespace yaml
