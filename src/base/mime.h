#pragma once
// MIME messages (web archives): headers, nested multipart bodies and the
// transfer encodings undone.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace slv::mime {

struct Part {
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
    std::string body;                                          // raw, transfer encoding kept
    std::vector<Part> parts;                                   // of a multipart body

    // The first header of that (lower-case) name, "" when absent.
    std::string header(std::string_view name) const;
    // Lower-cased type/subtype without parameters; "text/plain" when absent.
    std::string content_type() const;
    // A parameter of Content-Type (boundary, charset), "" when absent.
    std::string param(std::string_view name) const;
    // The body with base64 or quoted-printable undone.
    std::string decoded() const;
};

// Never fails: whatever does not parse is kept as body text.
Part parse(std::string_view message);

// The decoded body of the first part, depth-first from the message itself,
// whose content type is `type`; "" when there is none.
std::string first_body(const Part& message, std::string_view type);

std::string base64_decode(std::string_view s);
std::string quoted_printable_decode(std::string_view s);

}  // namespace slv::mime
