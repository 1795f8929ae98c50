/*
 * Holds two command-line values at namespace scope: option parsing writes them through registered
 * pointers, CheckOptions then normalises the URI, and the accessors expose the result.
 */
#include "config/config.h"

#include "logger/logger.h"
#include "platform/http/target.h"

namespace config {
namespace {

// Written by the parse and CheckOptions on the start-up thread, read-only
// afterwards.
std::string scrape_uri;
bool insecure = false;

}  // namespace

void RegisterOptions(flags::OptionSet &options) {
  options.Flag("scrape_uri", "Scrape URI").Short('s').Text(&scrape_uri);
  options.Flag("insecure", "Ignore server certificate if using https, Default: false.")
      .Switch(&insecure);
}

const std::string &ScrapeUri() { return scrape_uri; }

bool Insecure() { return insecure; }

void CheckOptions() {
  if (!scrape_uri.empty()) {
    // An empty URI skips validation, so leaving the option out logs nothing. The reason is logged
    // before the value is overwritten, and start-up continues either way.
    if (utils::Status status = http::ValidateURI(scrape_uri); !status) {
      logger::Warnf("Invalid scrape uri: {}", status.error().message());
      logger::Warnf("Use default scrape uri: {}", kDefaultScrapeUri);
      scrape_uri = kDefaultScrapeUri;
    }
  }
  if (insecure) logger::Warn("Insecure mode enabled, this is not recommended for production use.");
}

}  // namespace config
