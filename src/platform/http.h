#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brevalo {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute
  Headers headers;
  std::optional<std::string> body;
  int timeoutSeconds = 60;
};

// An answer from the service. Transport failures, TLS failures and time-outs
// never produce one: the completion then receives std::nullopt.
struct HttpResponse {
  int status = 0;
  Headers headers;
  std::optional<std::string> body;  // absent when the answer had no body
};

using HttpCompletion = std::function<void(std::optional<HttpResponse>)>;

// The shared session for every request to the service. It never follows a
// redirect, keeps no cookies and calls each completion exactly once, on the
// main loop. An empty completion means fire-and-forget.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual void send(HttpRequest request, HttpCompletion completion) = 0;
};

}  // namespace brevalo
