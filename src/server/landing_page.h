// The landing page at "/": its data records, renderer and handler.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/message.h"
#include "utils/error.h"

namespace server {

// LandingPageLinks is one link of the page.
struct LandingPageLinks {
  std::string Address;  // the link target
  std::string Text;     // the link's label
};

// LandingPageConfig is the data the page template reads.
struct LandingPageConfig {
  std::string CSS;
  std::string Name;
  std::vector<LandingPageLinks> Links;
  std::string Version;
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

// Returns the built-in style sheet, used when NewLandingPage gets none.
std::string_view DefaultLandingPageStyle();

// Renders the built-in page template once with the given values, inserted
// without any HTML escaping; an empty `css` selects the built-in style sheet.
// Fails with the template engine's parse or execution error unchanged.
[[nodiscard]] utils::Result<LandingPageHandler> NewLandingPage(std::string_view css,
                                                               std::string_view name,
                                                               std::vector<LandingPageLinks> links,
                                                               std::string_view version);

}  // namespace server
