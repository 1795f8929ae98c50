// Instant queries against a running Prometheus server, for the end-to-end tests.
#pragma once

#include <exception>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "support/http_client.h"
#include "support/url_encode.h"

namespace e2e {

using Series = std::map<std::string, std::string>;

// Returns the result of an instant query as "name{label="...",...}" → value
// text, the labels but job and instance in the order Prometheus gives them
// (sorted by name; none: "name"), or nothing while Prometheus is not
// answering or the query fails.
inline Series Query(int port, const std::string& promql) {
  // HTTP/1.0 keeps Go from answering in chunks: the body ends where the connection does.
  auto r = support::ParseReply(
      support::RawExchange(port, "GET /api/v1/query?query=" + support::UrlEncode(promql) +
                                     " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
  if (r.status != 200) return {};
  Series series;
  try {
    namespace pt = boost::property_tree;
    pt::ptree root;
    std::istringstream body(r.body);
    pt::read_json(body, root);
    for (const auto& [unused, entry] : root.get_child("data.result")) {
      std::string key = entry.get<std::string>("metric.__name__");
      std::string labels;
      for (const auto& [name, value] : entry.get_child("metric")) {
        if (name == "__name__" || name == "job" || name == "instance") continue;
        labels += (labels.empty() ? "" : ",") + name + "=\"" + value.data() + "\"";
      }
      if (!labels.empty()) key += "{" + labels + "}";
      // "value" is [unix time, "value text"].
      const auto& value = entry.get_child("value");
      if (value.size() != 2) return {};
      series[key] = std::next(value.begin())->second.data();
    }
  } catch (const std::exception&) {
    return {};
  }
  return series;
}

}  // namespace e2e
