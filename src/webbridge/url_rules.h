#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/settings.h"

namespace brevalo {

// A URL as the routing rules read it.
struct UrlParts {
  std::optional<std::string> scheme;  // as written
  std::optional<std::string> host;    // as written (case kept), without IPv6 brackets
  std::optional<int> port;            // when the URL names one
  // Percent-decoded; one trailing "/" removed unless the path is "/" itself;
  // empty when the URL has no path.
  std::string path;
  // Percent-decoded name/value pairs of the query, in order. "+" stays "+".
  // An item written without "=" has no value; "name=" has the empty value.
  std::vector<std::pair<std::string, std::optional<std::string>>> queryItems;
  std::string absolute;  // the complete text as given, not escaped
};

// Reads a URL as the web engine hands it over. The path, query and fragment
// may hold bytes RFC 3986 forbids there ("[ ] { } | ^ `", a lone "%", spaces
// in tel: and mailto: URLs, non-ASCII text); they are read as if
// percent-encoded (see percentEncodeOutsideAuthority). The scheme and the
// authority must be exact RFC 3986: nothing is repaired there, so the host
// and port are read exactly as written or not at all.
// Nothing when the text is not an absolute URI (or names a port beyond 65535).
std::optional<UrlParts> parseUrl(std::string_view text);

// The scheme the text starts with ("scheme:"), in lower case since schemes
// compare without regard to case; nothing when the text starts with no
// scheme. Needs no parseable URL after the ":".
std::optional<std::string> schemeOf(std::string_view text);

// True for a file: URL of a file inside `resourceDirectory` (an absolute
// path): the program's own local pages. No host, no "." or ".." segment
// (also percent-encoded), nothing beside or above the directory.
bool isLocalResourceURL(const UrlParts& url, const std::string& resourceDirectory);

// The mailto: URL handed to the desktop's mail program for a clicked link,
// rebuilt from what a message may carry: the address and the "to", "cc",
// "bcc", "subject", "body" and "in-reply-to" fields, in their order. Fields
// are split at "&" only; a name counts when, percent-decoded once, it is one
// of these in any letter case, and is written in lower case. The address and
// each value are percent-decoded once and written again with every byte but
// ASCII letters, digits, "-", ".", "_", "~", "@" and "," percent-encoded
// (upper-case hex digits). Every other field, whatever a mail program might
// make of it ("attach", "&amp;attach=", a name escaped twice), and the
// fragment are left out, so a link cannot have the mail program attach a
// file of the user's. Nothing when the text is no mailto: URL.
std::optional<std::string> mailtoForMailProgram(std::string_view text);

// The text with every byte RFC 3986 does not allow in the path, the query or
// the fragment (or the opaque part of a URL without "//") percent-encoded,
// upper-case hex digits: controls, space, non-ASCII bytes, " < > [ ] { } | \ ^ `,
// "#" inside the fragment and a "%" not followed by two hex digits. A valid
// "%XX" escape stays as it is. The scheme and the authority (up to the first
// "/", "?" or "#" after "//") are never changed. A space in a path that starts
// with "/" is kept, so such a URL stays unparseable: the engine always escapes
// it there. Text that starts with no scheme is returned unchanged.
std::string percentEncodeOutsideAuthority(std::string_view text);

// True for https URLs on the service host whose port is the service's port
// (absent or 443 unless the origin names another).
bool isServiceURL(const UrlParts& url, const Settings& settings);
bool isServiceURL(std::string_view url, const Settings& settings);

// The absolute URL of the notification feed that belongs to a service page,
// or the empty text when the page has none. A delivery page whose id segment
// is "." or "..", or holds a control byte once decoded, has none.
std::string feedEndpoint(const UrlParts& url, const std::string& serviceKey,
                         const Settings& settings);
std::string feedEndpoint(std::string_view url, const std::string& serviceKey,
                         const Settings& settings);

// Percent-encodes every byte except ASCII letters, digits and
// ! $ & ' ( ) * + , - . / : ; = ? @ _ ~ (upper-case hex digits).
std::string percentEncodeQueryAllowed(std::string_view text);

}  // namespace brevalo
