/*
 * Builds the HTTP requests sent to the service and reads what comes back. The builders share
 * baseRequest for address, method, body and time-out, and differ in the headers they assign
 * afterwards. On the reading side a caller can check isSuccess, parse with jsonObject and pick a
 * field with textMember; absent or unusable content travels along as an empty optional, not as an
 * exception. jsonObject does not look at the status, so finishSignIn can also read the details of
 * a refused sign-in.
 */
#include "account/requests.h"

#include "common/json_text.h"

namespace brevalo {

namespace {

constexpr const char* kJsonType = "application/json";

HttpRequest baseRequest(const std::string& url, const std::string& method,
                        std::optional<std::string> body) {
  HttpRequest request;
  request.url = url;
  request.method = method;
  request.body = std::move(body);
  request.timeoutSeconds = 60;
  return request;
}

}  // namespace

bool isServiceCookie(const Cookie& cookie, const Settings& settings) {
  return cookie.domain == settings.serviceHost || cookie.domain == "." + settings.serviceHost;
}

HttpRequest buildServiceRequest(const std::vector<Cookie>& cookies, const std::string& url,
                                const std::string& method, std::optional<std::string> body,
                                const Settings& settings) {
  auto request = baseRequest(url, method, std::move(body));
  // This assignment replaces the whole header list, so the Cookie header has to be appended after
  // it.
  request.headers = {{"Origin", settings.serviceOrigin}, {"Content-Type", kJsonType}};
  std::string header;
  for (const auto& cookie : cookies) {
    if (!isServiceCookie(cookie, settings)) continue;
    // The separator goes only between pairs: two matching cookies give "a=1; b=2".
    if (!header.empty()) header += "; ";
    header += cookie.name + "=" + cookie.value;
  }
  // When no cookie matches, the header is left out instead of being sent empty.
  if (!header.empty()) request.headers.emplace_back("Cookie", header);
  return request;
}

HttpRequest bearerRequest(const std::string& url, const std::string& token, std::string body,
                          const Settings& settings) {
  auto request = baseRequest(url, "POST", std::move(body));
  request.headers = {{"Origin", settings.serviceOrigin},
                     {"Content-Type", kJsonType},
                     {"Authorization", "Bearer " + token}};
  return request;
}

HttpRequest plainRequest(const std::string& url, std::string body, const Settings& settings) {
  auto request = baseRequest(url, "POST", std::move(body));
  request.headers = {{"Origin", settings.serviceOrigin}, {"Content-Type", kJsonType}};
  return request;
}

HttpRequest signInRequest(const std::string& url, const std::string& method,
                          std::optional<std::string> body) {
  auto request = baseRequest(url, method, std::move(body));
  if (method == "POST") request.headers = {{"Content-Type", kJsonType}};
  return request;
}

std::string compactJson(const Json& value) {
  // Invalid UTF-8 in a text is replaced rather than thrown on.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string asciiJson(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

bool isSuccess(const std::optional<HttpResponse>& response) {
  // An empty body text still counts as a body here; judging its content is left to jsonObject.
  return response && response->status == 200 && response->body.has_value();
}

std::optional<Json> jsonObject(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  auto parsed = parseJson(*body);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<std::string> textMember(const Json& object, const std::string& key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace brevalo
