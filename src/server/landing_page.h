// The landing page at "/": its link record, renderer and handler.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/message.h"

namespace server {

// LandingPageLinks is one link of the page.
struct LandingPageLinks {
  std::string Address;  // the link target
  std::string Text;     // the link's label
};

// LandingPageHandler answers "/" with the page rendered at start-up and
// every other path with the standard 404, whatever the method. Copies share
// the page bytes. Thread-safe: it only reads bytes fixed at construction.
class LandingPageHandler {
 public:
  explicit LandingPageHandler(std::string page)
      : landingPage(std::make_shared<const std::string>(std::move(page))) {}

  void ServeHTTP(http::ResponseWriter& writer, const http::Request& request) const;
  void operator()(http::ResponseWriter& writer, const http::Request& request) const {
    ServeHTTP(writer, request);
  }

  // Returns the rendered page.
  const std::string& page() const { return *landingPage; }

 private:
  std::shared_ptr<const std::string> landingPage;
};

// Renders the page once: the title and heading hold `name`, one list item
// per link in order, and the version paragraph `version`; an empty `css`
// selects the built-in style sheet. Every value goes in as given, without
// HTML escaping or attribute quoting: they are the service's own texts.
[[nodiscard]] LandingPageHandler NewLandingPage(std::string_view css, std::string_view name,
                                                const std::vector<LandingPageLinks>& links,
                                                std::string_view version);

}  // namespace server
