#include "server/landing_page.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/message.h"

namespace server {
namespace {

TEST(NewLandingPage, RendersTheWholePage) {
  auto handler = NewLandingPage("CSS", "echolark", {{"/metrics", "Metrics"}}, "1.0.0");
  EXPECT_EQ(handler.page(),
            "\n<!DOCTYPE html>\n"
            "<html>\n"
            "<head>\n"
            "\t<meta charset=\"UTF-8\">\n"
            "\t<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
            "\t<link rel=\"icon\" type=\"image/x-icon\" href=\"/favicon.ico\">\n"
            "\t<title>echolark</title>\n"
            "\t<style>CSS</style>\n"
            "</head>\n"
            "<body>\n"
            "\t<h1>echolark</h1>\n"
            "\t<ul>\n"
            "\t\t<li><a href=\"/metrics\">Metrics</a></li>\n"
            "\t</ul>\n"
            "\t<p class=\"version\">Version: 1.0.0</p>\n"
            "</body>\n"
            "</html>\n");
}

TEST(NewLandingPage, InsertsValuesUnescapedAndLinksInOrder) {
  static const struct {
    std::vector<LandingPageLinks> links;
    std::string version;
    std::vector<std::string> wanted;  // in page order
    std::size_t items;
  } cases[] = {
      {{{"/stats", "Metrics"}}, "1.0.0", {"<a href=\"/stats\">Metrics</a>"}, 1},
      {{{"/m?a=<1>&b=\"2\"", "M & <N>"}},
       "2.0 <beta> & 'rc'",
       {"<a href=\"/m?a=<1>&b=\"2\"\">M & <N></a>", "Version: 2.0 <beta> & 'rc'</p>"},
       1},
      {{{"/a", "A"}, {"/b", "B"}, {"/c", "C"}},
       "v",
       {"<a href=\"/a\">A</a>", "<a href=\"/b\">B</a>", "<a href=\"/c\">C</a>"},
       3},
      {{}, "v", {"<ul>\n\t</ul>"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    auto handler = NewLandingPage("", "<i>echo&lark</i>", c.links, c.version);
    const std::string& page = handler.page();
    EXPECT_NE(page.find("<title><i>echo&lark</i></title>"), std::string::npos);
    EXPECT_NE(page.find("<h1><i>echo&lark</i></h1>"), std::string::npos);
    std::size_t at = 0;
    for (const auto& text : c.wanted) {
      at = page.find(text, at);
      ASSERT_NE(at, std::string::npos) << text << "\n" << page;
    }
    std::size_t items = 0;
    for (auto p = page.find("<li>"); p != std::string::npos; p = page.find("<li>", p + 1)) ++items;
    EXPECT_EQ(items, c.items);
  }
}

TEST(NewLandingPage, ServesTheBuiltInPageByteForByte) {
  // The golden file is the page as the service has always served it, style
  // sheet and all: any change to a byte of it is a change operators see.
  std::ifstream golden(ECHOLARK_TESTDATA "/landing_page.html", std::ios::binary);
  ASSERT_TRUE(golden) << "missing golden landing_page.html";
  std::stringstream want;
  want << golden.rdbuf();
  EXPECT_EQ(NewLandingPage("", "echolark", {{"/metrics", "Metrics"}}, "1.0.0").page(), want.str());
}

TEST(NewLandingPage, EmptyStyleSelectsBuiltInSheet) {
  const std::string page = NewLandingPage("", "echolark", {{"/metrics", "Metrics"}}, "1").page();
  const auto open = page.find("<style>");
  const auto close = page.find("</style>");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  const std::string style = page.substr(open, close - open);
  // The look rests on these rules; losing one silently flattens the page.
  for (const char* rule :
       {"@keyframes gradientShift", "@keyframes bounce", "@keyframes float", "@keyframes pulse",
        "linear-gradient(45deg, #6e7dff, #00b5e2", "backdrop-filter: blur(10px)", "li:hover",
        "a:hover", "@media (max-width: 768px)"}) {
    EXPECT_NE(style.find(rule), std::string::npos) << rule;
  }
  // A style of the caller's own replaces the whole built-in sheet.
  EXPECT_EQ(NewLandingPage("p{}", "echolark", {}, "1").page().find("@keyframes"),
            std::string::npos);
}

TEST(LandingPageHandler, AnswersRootForAnyMethodAnd404Elsewhere) {
  auto handler = NewLandingPage("", "echolark", {{"/metrics", "Metrics"}}, "1.0.0");
  static const struct {
    const char* method;
    const char* path;
    const char* query;
    bool page;
  } cases[] = {
      {"GET", "/", "", true},
      {"POST", "/", "", true},
      {"HEAD", "/", "", true},
      {"DELETE", "/", "", true},
      {"GET", "/", "x=1", true},
      {"GET", "/index.html", "", false},
      {"GET", "/foo", "", false},
      {"POST", "/metrics/", "", false},
      {"GET", "/favicon.ico/", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + "?" + c.query);
    http::Request request;
    request.method = c.method;
    request.path = c.path;
    request.raw_path = c.path;
    request.raw_query = c.query;
    http::BufferedResponse response;
    handler(response, request);
    if (c.page) {
      EXPECT_EQ(response.status(), 200);
      EXPECT_EQ(response.headers().Get("Content-Type"), "text/html; charset=UTF-8");
      EXPECT_EQ(response.body(), handler.page());
    } else {
      EXPECT_EQ(response.status(), 404);
      EXPECT_EQ(response.headers().Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(response.headers().Get("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(response.body(), "404 page not found\n");
    }
  }
}

}  // namespace
}  // namespace server
