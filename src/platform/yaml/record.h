// Binding a record's fields to YAML keys and decoding mappings into them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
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
    std::shared_ptr<const Record> nested;  // set for Nested fields
  };
  // The mappings walked so far, each with the record it was walked for.
  using Walked = std::set<std::pair<const Node*, const Record*>>;

  Record& bind(std::string key, FieldDecoder decode,
               std::shared_ptr<const Record> nested = nullptr);
  const Field* find(const std::string& key) const;
  void decodeMapping(const Node& node, TypeErrors& errors) const;
  void merge(const Node& node, TypeErrors& errors) const;
  void findUnknown(const Node& node, const std::string& prefix, Walked& walked,
                   std::vector<UnknownKey>& unknown) const;

  std::string type_name_;
  std::vector<Field> fields_;
};

}  // namespace yaml
