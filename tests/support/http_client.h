#pragma once
// A small HTTP/1.1 client for end-to-end tests, and a raw TCP helper.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  long status = 0;
  Headers headers;   // in the order received, names as sent by the server
  std::string body;  // raw bytes unless decoding was asked for

  // Value of the first header called `name` (case-insensitive), or "".
  std::string header(std::string_view name) const;
  // Every value of the headers called `name`, in order.
  std::vector<std::string> headerValues(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

// One connection that is kept alive between requests. It sends exactly what it
// is given: no Accept-Encoding and no Content-Type unless passed in `headers`,
// no decoding of compressed bodies unless `decodeGzip`, no redirect following.
class HttpClient {
 public:
  // `baseUrl` is put before request URLs that start with "/".
  explicit HttpClient(std::string baseUrl = "");
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // Throws std::runtime_error when no HTTP response arrives (connection
  // refused, timeout, malformed reply). A header with an empty value is sent
  // as "Name:".
  HttpResponse request(std::string method, std::string url, std::string body = "", Headers headers = {},
                       bool decodeGzip = false);

  HttpResponse get(std::string url, Headers headers = {}) { return request("GET", std::move(url), "", std::move(headers)); }
  // Adds Content-Type: application/json unless `headers` has a Content-Type.
  HttpResponse postJson(std::string url, std::string body, Headers headers = {});
  HttpResponse putJson(std::string url, std::string body, Headers headers = {});
  HttpResponse patchJson(std::string url, std::string body, Headers headers = {});
  HttpResponse del(std::string url, Headers headers = {}) { return request("DELETE", std::move(url), "", std::move(headers)); }

  void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  const std::string& baseUrl() const { return baseUrl_; }

 private:
  HttpResponse withJson(std::string method, std::string url, std::string body, Headers headers);

  std::string baseUrl_;
  void* curl_ = nullptr;
  std::chrono::milliseconds timeout_{30000};
};

// Inflates a gzip stream; throws std::runtime_error on a corrupt or truncated stream.
std::string gunzip(std::string_view data);

// Connects to 127.0.0.1:port, writes `bytes`, then reads until the peer closes
// the connection or `timeout` passes, and returns what was read.
std::string rawRequest(int port, std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace kestrova::testing
