// Binding a record's fields to YAML keys and decoding mappings into them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/yaml/node.h"
#include "platform/yaml/type_errors.h"

namespace yaml {

// A mapping key that no field of a record binds, as operators read it.
struct UnknownKey {
  std::string path;  // the keys from the top joined by ".", e.g. "log.levl"
  int line = 0;      // counted from 1
  friend bool operator==(const UnknownKey&, const UnknownKey&) = default;
};

// Located is a decoded value with the line it is written on, for checks
// that come after decoding and must still point the operator at it.
template <typename T>
struct Located {
  T value;
  int line = 0;  // counted from 1
};

// Record binds the fields of one record object to their keys. It holds
// references: the bound object must outlive the Record. Decoding writes
// only the fields whose keys the mapping names, so absent keys keep their
// values; keys compare exactly and unknown keys are ignored (FindUnknown
// names them).
//
// Every field kind takes a null value as its empty value (empty text, 0,
// false, an empty list, or every field of a nested record emptied).
class Record {
 public:
  // Names the record in type errors ("exporter.Config").
  explicit Record(std::string type_name);

  // Binds a text field: takes any scalar as written.
  Record& Text(std::string key, std::string& field);
  // Binds a signed 64-bit field: takes a YAML integer, or a float truncated
  // toward zero; a value out of range, quoted, or of another type is an error.
  Record& Int64(std::string key, std::int64_t& field);
  // Binds a count: takes a YAML integer from 0 up. A negative number, a
  // float (even 3.0), a quoted number or another type is an error reported
  // as "into uint", and the field keeps its value.
  Record& Count(std::string key, std::int64_t& field);
  // Binds a count that may instead be the plain scalar `word`: a count
  // sets `field` and clears `is_word`, the word sets `is_word` and leaves
  // `field`. Anything else is an error, reported as Count reports it for
  // a number and as "into uint or <word>" otherwise, and both fields keep
  // their values.
  Record& CountOrWord(std::string key, std::string word, std::int64_t& field, bool& is_word);
  // Binds a boolean field: takes the YAML 1.1 words for true and false.
  Record& Bool(std::string key, bool& field);
  // Binds a duration field: takes a duration text ("1h30m"), or a number
  // counting nanoseconds (floats truncated toward zero).
  Record& Duration(std::string key, std::chrono::nanoseconds& field);
  // Binds a list of texts: a sequence replaces the whole list; its
  // non-scalar elements are left out as errors and null elements are empty.
  Record& TextList(std::string key, std::vector<std::string>& field);
  // Binds a nested record, which a mapping updates in place.
  Record& Nested(std::string key, Record record);

  // Returns why a key of a map may not be used, or an empty text when it may.
  using KeyCheck = std::function<std::string(std::string_view key)>;
  // Binds a map of texts: a mapping replaces the whole map, each key taking
  // its value as Text takes it, and a key written twice its later value;
  // "<<" merges as in a record's mapping.
  // A key that `check_key` (when given) refuses, a key that is no scalar and
  // a value that is no scalar are errors on their own lines, left out of the
  // map; a key refused reads "line N: <why>". Its keys are the operator's
  // own, so FindUnknown never names them.
  Record& TextMap(std::string key, std::map<std::string, std::string>& field,
                  KeyCheck check_key = nullptr);

  // Binds a list of records of type T, decoded whole and then handed to
  // `assign`, each element with its line. An element of a sequence is a
  // mapping that the record `bind` makes for a new T decodes, or, for
  // short, a scalar (or null) that stands for a mapping holding only
  // `short_key`. A mapping without `short_key`, or whose value for it does
  // not fit, is an error ("line N: missing key \"target\" in <type>") and is
  // left out, as is an element of any other kind, reported as the short
  // key's field reports it. Null is the empty list. A value that is no
  // sequence is an error naming `list_type` (a list of plain scalars reads
  // "[]string", and a list that gains the mapping form keeps that text) and
  // `assign` is not called.
  // FindUnknown names the keys of the mappings that `bind` does not bind,
  // as "<key>.<name>".
  template <typename T>
  Record& RecordList(const std::string& key, std::function<Record(T&)> bind,
                     const std::string& short_key, const std::string& list_type,
                     std::function<void(std::vector<Located<T>>&&, TypeErrors&)> assign);

  // Decodes `node` into the bound fields. A mapping assigns its entries in
  // document order, so a repeated key is assigned again; "<<" merges the
  // mapping (or the sequence of mappings) it names. Each value that does not
  // fit its field is added to `errors` and the field keeps its value.
  void Decode(const Node& node, TypeErrors& errors) const;

  // Appends to `unknown`, in document order, each key of the mapping `node`
  // that no field binds, with the keys of nested records' mappings ("log.x")
  // and of the mappings that "<<" merges as Decode reads them, each with the
  // line it is written on. The merge key itself is never unknown; a quoted
  // "<<" merges nothing and is a key like any other. A key that is no scalar
  // (a sequence, a mapping, or none at all, as in "? \n: v") is named "?".
  // Looks into mappings only: any other value where a record belongs is
  // Decode's to report. A key written twice is named twice, but a mapping
  // met again through an alias is not walked again for the same record, so
  // a few aliases cannot multiply the report.
  void FindUnknown(const Node& node, std::vector<UnknownKey>& unknown) const;

 private:
  using FieldDecoder = std::function<void(const Node&, TypeErrors&)>;
  struct Field {
    std::string key;
    FieldDecoder decode;
    // Set for Nested fields, and for RecordList ones the record of one
    // element, bound to a scratch element that `scratch` keeps alive.
    std::shared_ptr<const Record> nested;
    bool list = false;  // a sequence of `nested` records
    std::shared_ptr<const void> scratch;
  };
  // The mappings walked so far, each with the record it was walked for.
  using Walked = std::set<std::pair<const Node*, const Record*>>;

  Record& bind(std::string key, FieldDecoder decode,
               std::shared_ptr<const Record> nested = nullptr);
  const Field* find(const std::string& key) const;
  void decodeMapping(const Node& node, TypeErrors& errors) const;
  // Decodes `item`, one element of a RecordList, into the element that
  // `element` binds; returns false when the element is to be left out.
  static bool decodeElement(const Node& item, Record& element, const std::string& short_key,
                            TypeErrors& errors);
  // Returns true for a null value: no value, or a null word.
  static bool isNullValue(const Node& node);
  void merge(const Node& node, TypeErrors& errors) const;
  void findUnknown(const Node& node, const std::string& prefix, Walked& walked,
                   std::vector<UnknownKey>& unknown) const;

  std::string type_name_;
  std::vector<Field> fields_;
};

template <typename T>
Record& Record::RecordList(const std::string& key, std::function<Record(T&)> make,
                           const std::string& short_key, const std::string& list_type,
                           std::function<void(std::vector<Located<T>>&&, TypeErrors&)> assign) {
  auto scratch = std::make_shared<T>();
  auto nested = std::make_shared<const Record>(make(*scratch));
  auto decode = [make, short_key, assign, list_type](const Node& node, TypeErrors& errors) {
    std::vector<Located<T>> list;
    if (node.kind == Kind::kSequence) {
      list.reserve(node.items.size());
      for (const auto& item : node.items) {
        Located<T> element{T{}, item->line};
        Record record = make(element.value);
        if (decodeElement(*item, record, short_key, errors)) list.push_back(std::move(element));
      }
    } else if (!isNullValue(node)) {
      errors.Add(node, list_type);
      return;
    }
    assign(std::move(list), errors);
  };
  bind(key, std::move(decode), std::move(nested));
  fields_.back().list = true;
  fields_.back().scratch = std::move(scratch);
  return *this;
}

}  // namespace yaml
