#include "platform/flags/option.h"

#include <type_traits>

namespace flags {

void Option::Store(const Value &value) const {
  std::visit(
      [&value](auto target) {
        if constexpr (std::is_pointer_v<decltype(target)>) {
          using T = std::remove_pointer_t<decltype(target)>;
          if (const T *converted = std::get_if<T>(&value)) *target = *converted;
        }
      },
      target_);
}

}  // namespace flags
