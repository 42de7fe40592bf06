#include "net/http_status.hpp"

#include <gtest/gtest.h>

namespace talven::net::detail {
namespace {

TEST(HttpStatusText, ReasonPhraseRule) {
  struct Case {
    int status;
    std::string sent;
    std::string expected;
  };
  const Case cases[] = {
      {404, "Not Found", "HTTP status client error (404 Not Found)"},
      {404, "", "HTTP status client error (404 Not Found)"},
      {404, "Nicht gefunden", "HTTP status client error (404 Nicht gefunden)"},
      {404, "not found", "HTTP status client error (404 not found)"},
      {400, "", "HTTP status client error (400 Bad Request)"},
      {413, "", "HTTP status client error (413 Content Too Large)"},
      {418, "I'm a teapot", "HTTP status client error (418 I'm a teapot)"},
      {499, "", "HTTP status client error (499 <unknown status code>)"},
      {499, "Client Closed Request", "HTTP status client error (499 Client Closed Request)"},
      {500, "", "HTTP status server error (500 Internal Server Error)"},
      {503, "Service Unavailable", "HTTP status server error (503 Service Unavailable)"},
      {503, "Wartung", "HTTP status server error (503 Wartung)"},
      {599, "", "HTTP status server error (599 <unknown status code>)"},
      // A phrase in UTF-8 is shown as sent; other bytes as escapes, so the text stays UTF-8.
      {500, "Ungültig", "HTTP status server error (500 Ungültig)"},
      {500, "caf\xe9", "HTTP status server error (500 caf\\xe9)"},
      {500, "tab\there", "HTTP status server error (500 tab\\x09here)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_error_text(c.status, c.sent), c.expected) << c.status << " " << c.sent;
  }
}

TEST(HttpStatusText, StandardPhrases) {
  EXPECT_EQ(standard_reason(200), "OK");
  EXPECT_EQ(standard_reason(308), "Permanent Redirect");
  EXPECT_EQ(standard_reason(429), "Too Many Requests");
  EXPECT_EQ(standard_reason(511), "Network Authentication Required");
  EXPECT_EQ(standard_reason(299), "");
  EXPECT_EQ(for_url("http://a/"), " for url (http://a/)");
}

}  // namespace
}  // namespace talven::net::detail
