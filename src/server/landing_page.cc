/*
 * Renders the HTML once and then serves the same bytes for the life of the handler. NewLandingPage
 * builds the list items, picks the style sheet and fills the template; the resulting string moves
 * into a LandingPageHandler, whose ServeHTTP writes it for "/" and passes other paths to
 * http::NotFound. Formatting copies the inputs into the page, so the views and links given to
 * NewLandingPage need to live just for that call.
 */
#include "server/landing_page.h"

#include <iterator>
#include <utility>

#include <fmt/format.h>

namespace server {
namespace {

// The page as served, the leading line feed and the tabs included; "links"
// holds one "\n\t\t<li>...</li>" per link, so an empty list leaves
// "<ul>\n\t</ul>".
constexpr std::string_view kPageFormat = R"(
<!DOCTYPE html>
<html>
<head>
	<meta charset="UTF-8">
	<meta name="viewport" content="width=device-width, initial-scale=1.0">
	<link rel="icon" type="image/x-icon" href="/favicon.ico">
	<title>{name}</title>
	<style>{css}</style>
</head>
<body>
	<h1>{name}</h1>
	<ul>{links}
	</ul>
	<p class="version">Version: {version}</p>
</body>
</html>
)";

// Reaches the page as a format argument, not as part of the format string, so its single braces
// are plain text to fmt; moved into kPageFormat, they would have to be doubled. The raw literal
// ends at the first closing parenthesis directly followed by a double quote, so the sheet must not
// contain that pair.
constexpr std::string_view kStyle = R"(
body {
	font-family: Arial, sans-serif;
	font-size: 18px;
	line-height: 1.8;
	color: #ffffff;
	text-align: center;
	margin: 0;
	padding: 0;
	min-height: 100vh;
	display: flex;
	flex-direction: column;
	justify-content: center;
	align-items: center;
	/* A gradient twice the page's size, with the colours mirrored, lets a
	   slide of its position swap the gradient for its reverse. */
	background: linear-gradient(45deg, #6e7dff, #00b5e2, #6e7dff);
	background-size: 200% 200%;
	animation: gradientShift 8s ease-in-out infinite alternate;
}

@keyframes gradientShift {
	0% { background-position: 0% 0%; }
	100% { background-position: 100% 100%; }
}

h1 {
	font-size: 4.5em;
	font-weight: bold;
	color: #ffffff;
	margin: 0;
	text-shadow: 2px 4px 12px rgba(0, 0, 0, 0.3);
	animation: bounce 3s ease-in-out infinite;
}

@keyframes bounce {
	0%, 100% { transform: translateY(0); }
	50% { transform: translateY(-10px); }
}

h2 {
	font-size: 2.2em;
	font-weight: bold;
	color: #ffffff;
	margin: 30px 0 10px;
	text-shadow: 1px 2px 6px rgba(0, 0, 0, 0.25);
}

ul {
	list-style: none;
	padding: 0;
	margin: 50px 0;
	width: 100%;
	display: flex;
	flex-direction: column;
	align-items: center;
}

li {
	box-sizing: border-box;
	width: 80%;
	max-width: 600px;
	margin: 10px 0;
	padding: 25px;
	font-size: 1.6em;
	background: rgba(255, 255, 255, 0.15);
	border-radius: 20px;
	-webkit-backdrop-filter: blur(10px);
	backdrop-filter: blur(10px);
	transition: transform 0.3s ease, box-shadow 0.3s ease;
	animation: float 5s ease-in-out infinite;
}

/* The running animation owns transform, so hovering stops it first. */
li:hover {
	animation: none;
	transform: translateY(-5px) scale(1.05);
	box-shadow: 0 12px 30px rgba(0, 0, 0, 0.3);
}

@keyframes float {
	0%, 100% { transform: translateY(0); }
	50% { transform: translateY(-10px); }
}

a {
	display: inline-block;
	padding: 10px 28px;
	font-size: 1.5em;
	font-weight: bold;
	color: #ffffff;
	text-decoration: none;
	background: rgba(255, 255, 255, 0.2);
	border-radius: 12px;
	transition: background 0.3s ease, transform 0.3s ease;
	animation: pulse 3s ease-in-out infinite;
}

a:hover {
	animation: none;
	background: rgba(255, 255, 255, 0.4);
	transform: scale(1.1);
}

@keyframes pulse {
	0%, 100% { transform: scale(1); }
	50% { transform: scale(1.05); }
}

p {
	font-size: 1.5em;
	color: #e0e0e0;
	max-width: 800px;
	margin: 10px auto;
}

p.version {
	font-size: 1.3em;
	color: #f0f0f0;
	margin-top: 50px;
}

button {
	font-size: 1.1em;
	font-weight: bold;
	color: #ffffff;
	padding: 12px 30px;
	border: none;
	border-radius: 12px;
	background: rgba(255, 255, 255, 0.2);
	cursor: pointer;
	transition: background 0.3s ease, transform 0.3s ease;
}

button:hover {
	background: rgba(255, 255, 255, 0.4);
	transform: scale(1.05);
}

@media (max-width: 768px) {
	h1 { font-size: 3.5em; }
	li { width: 90%; font-size: 1.4em; }
}
)";

}  // namespace

void LandingPageHandler::ServeHTTP(http::ResponseWriter& writer,
                                   const http::Request& request) const {
  // The router hands this handler every path nobody else claims.
  if (request.path != "/") {
    // The comparison is exact, so "/index.html" ends up here too. Returning at once keeps the page
    // from being written after the 404.
    http::NotFound(writer, request);
    return;
  }
  // HTTP carries the status and headers ahead of the body, hence the order: content type, status,
  // then the bytes.
  writer.Header().Set("Content-Type", "text/html; charset=UTF-8");
  writer.WriteHeader(200);
  writer.Write(*landingPage);
}

LandingPageHandler NewLandingPage(std::string_view css, std::string_view name,
                                  const std::vector<LandingPageLinks>& links,
                                  std::string_view version) {
  std::string items;
  // Items keep the order of the vector, and duplicates are not merged. The line feed and tabs come
  // before an item, not after it, because the template places the list directly behind the opening
  // tag and supplies the final line break itself.
  for (const auto& link : links) {
    fmt::format_to(std::back_inserter(items), "\n\t\t<li><a href=\"{}\">{}</a></li>", link.Address,
                   link.Text);
  }
  // Named arguments let one value of name fill both the title and the heading. A non-empty css
  // replaces the built-in sheet as a whole; the two are not combined.
  return LandingPageHandler(fmt::format(kPageFormat, fmt::arg("name", name),
                                        fmt::arg("css", css.empty() ? kStyle : css),
                                        fmt::arg("links", items), fmt::arg("version", version)));
}

}  // namespace server
