#include "platform/yaml/decode.h"

#include "platform/yaml/parse.h"

namespace yaml {
namespace {

utils::Status decodeRoot(const Node& root, const Record& record) {
  TypeErrors errors;
  record.Decode(root, errors);
  return errors.ToStatus();
}

}  // namespace

utils::Status DecodeText(std::string_view contents, const Record& record) {
  auto root = ParseFirstDocument(contents);
  if (!root) return utils::Unexpected(root.error());
  if (!*root) return utils::Ok();
  return decodeRoot(**root, record);
}

utils::Status DecodeText(std::string_view contents, const Record& record, const Record& known,
                         std::vector<UnknownKey>& unknown) {
  auto root = ParseFirstDocument(contents);
  if (!root) return utils::Unexpected(root.error());
  if (!*root) return utils::Ok();
  known.FindUnknown(**root, unknown);
  return decodeRoot(**root, record);
}

utils::Status DecodeStream(std::istream& in, const Record& record) {
  auto root = ParseFirstDocument(in);
  if (!root) return utils::Unexpected(root.error());
  if (!*root) return utils::MakeError("EOF");
  return decodeRoot(**root, record);
}

}  // namespace yaml
