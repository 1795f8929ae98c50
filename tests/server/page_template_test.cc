#include "server/page_template.h"

#include <string>

#include <gtest/gtest.h>

namespace server {
namespace {

TEST(Template, RendersFieldsAndNestedRangesVerbatim) {
  auto parsed = Template::Parse(
      "t", "A{{ .Name }}B{{range .Items}}[{{.Id}}:{{range .Sub}}{{.V}}{{end}}]{{end}}\n");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  TemplateData data;
  data.texts["Name"] = "<&\"'>";
  TemplateData first{{{"Id", "1"}},
                     {{"Sub", {TemplateData{{{"V", "x"}}, {}}, TemplateData{{{"V", "y"}}, {}}}}}};
  TemplateData second{{{"Id", "2"}}, {{"Sub", {}}}};
  data.lists["Items"] = {first, second};
  auto out = parsed->Execute(data);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "A<&\"'>B[1:xy][2:]\n");
}

TEST(Template, RejectsMalformedText) {
  static const struct {
    const char* text;
    const char* error;
  } errors[] = {
      {"a\nb {{.Name", "template: t:2: unclosed action"},
      {"{{end}}", "template: t:1: unexpected {{end}}"},
      {"x\n{{range .L}}\n", "template: t:2: unexpected EOF, range has no {{end}}"},
      {"{{Name}}", "template: t:1: unsupported action \"Name\""},
      {"{{.}}", "template: t:1: unsupported action \".\""},
      {"{{if .X}}{{end}}", "template: t:1: unsupported action \"if .X\""},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.text);
    auto parsed = Template::Parse("t", e.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), e.error);
  }
}

TEST(Template, FailsOnMissingOrMistypedField) {
  static const struct {
    const char* text;
    const char* error;
  } errors[] = {
      {"\n{{.Missing}}", "template: t:2: can't evaluate field Missing"},
      {"{{range .Name}}{{end}}", "template: t:1: range can't iterate over Name"},
      {"{{range .L}}{{.Name}}{{end}}", "template: t:1: can't evaluate field Name"},
  };
  TemplateData data;
  data.texts["Name"] = "n";
  data.lists["L"] = {TemplateData{}};
  for (const auto& e : errors) {
    SCOPED_TRACE(e.text);
    auto parsed = Template::Parse("t", e.text);
    ASSERT_TRUE(parsed.has_value());
    auto out = parsed->Execute(data);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), e.error);
  }
}

}  // namespace
}  // namespace server
