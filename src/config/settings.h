// The settings record decoded from the configuration file.
#pragma once

#include <string>

namespace config {

// Settings holds the scrape URI and the insecure flag; both start empty.
struct Settings {
  std::string ScrapeUri;  // key scrape_uri
  bool Insecure = false;  // key insecure

  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace config
