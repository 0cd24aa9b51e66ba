#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/preferences.h"
#include "platform/web_view.h"
#include "shell/settings.h"

namespace brevalo {

// The request forms every call to the service uses. All of them carry the
// default 60-second time-out; none follows a redirect (the client refuses them).

// Cookie-authenticated: "Origin", "Content-Type" (also on GET) and the
// service's own cookies, in store order, as one "Cookie" header.
HttpRequest buildServiceRequest(const std::vector<Cookie>& cookies, const std::string& url,
                                const std::string& method, std::optional<std::string> body,
                                const Settings& settings);
// True for a cookie of the service host itself (domain exactly the host or
// "." + host); sub-domains and other hosts do not qualify.
bool isServiceCookie(const Cookie& cookie, const Settings& settings);

// Bearer: "Origin", "Content-Type" and "Authorization: Bearer <token>".
HttpRequest bearerRequest(const std::string& url, const std::string& token, std::string body,
                          const Settings& settings);
// Plain: "Origin" and "Content-Type".
HttpRequest plainRequest(const std::string& url, std::string body, const Settings& settings);
// Sign-in: no "Origin"; "Content-Type" only on POST.
HttpRequest signInRequest(const std::string& url, const std::string& method,
                          std::optional<std::string> body);

// Compact JSON text of a value.
std::string compactJson(const Json& value);
// Compact JSON text of a value in ASCII only (every other character as a
// \u escape): also a valid script literal, whatever the value holds.
std::string asciiJson(const Json& value);

// Reading answers. Success is status 200 with a body; the content of an
// answer is used only when its top level is a JSON object.
bool isSuccess(const std::optional<HttpResponse>& response);
std::optional<Json> jsonObject(const std::optional<std::string>& body);
// A text member of a JSON object; a member of another type counts as absent.
std::optional<std::string> textMember(const Json& object, const std::string& key);

}  // namespace brevalo
