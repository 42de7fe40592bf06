#pragma once
// How the HTTP client words a refused status: the standard reason phrases and the rule for the
// phrase a server sent. Separate from the client so it can be checked on its own.
#include <string>
#include <string_view>

namespace talven::net::detail {

// The standard reason phrase of a status code (RFC 9110 and the IANA registry), empty for a code
// that has none.
std::string_view standard_reason(int status);

// "HTTP status client error (404 Not Found)" for 400 to 499, "HTTP status server error (…)" for
// 500 to 599. The phrase is the one the server sent when it sent one that differs from the
// standard phrase, else the standard phrase, else "<unknown status code>". Bytes of a sent phrase
// that are not printable are shown as \xNN, so the text stays valid UTF-8.
std::string status_error_text(int status, std::string_view sent_reason);

// " for url (" + address + ")".
std::string for_url(std::string_view address);

}  // namespace talven::net::detail
