#include "platform/web/basic_auth.h"

#include <utility>

namespace web {

BasicAuth::BasicAuth(std::map<std::string, std::string, std::less<>> users)
    : users_(std::move(users)) {}
BasicAuth::~BasicAuth() = default;

bool BasicAuth::Enabled() const { return !users_.empty(); }

std::optional<bool> BasicAuth::CachedAllows(std::optional<std::string_view>) const { return false; }

bool BasicAuth::Allows(std::optional<std::string_view>) const { return false; }

}  // namespace web
