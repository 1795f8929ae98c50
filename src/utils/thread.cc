#include "utils/thread.h"

#include "platform/text/error_reason.h"

namespace utils {

Error ThreadStartError(const std::system_error& error) {
  return Error(text::ErrorReason(error.code().value()));
}

}  // namespace utils
