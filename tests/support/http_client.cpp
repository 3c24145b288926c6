/*
 * Wraps one libcurl easy handle per HttpClient, so consecutive requests reuse its connection, and
 * sets curl up to send only what the caller passes. request clears the handle's options, points
 * the body and header callbacks at a fresh HttpResponse, builds the header list, performs the
 * transfer and optionally inflates a gzip body with gunzip. Header lookups on a response compare
 * names case-insensitively. rawRequest skips curl and HTTP entirely: it writes bytes to a loopback
 * socket and collects whatever comes back until the peer closes or time runs out.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace kestrova::testing {

namespace {

// Folds ASCII case; casting to unsigned char keeps bytes above 127 from reaching tolower as
// negative values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool hasHeaderNamed(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

// Returning size * count tells curl every byte was taken; any other count would abort the
// transfer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<Headers*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // curl passes the status line of every response, including interim 1xx ones, so headers of a 100
  // Continue are dropped when the final status line arrives.
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a new response (after 1xx) starts
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

void globalInit() {
  static std::once_flag once;
  // curl_global_init must run before any easy handle and is not itself safe to call concurrently,
  // so call_once runs it once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // The first match wins; an absent header and an empty one both give "".
    if (iequals(k, name)) return v;
  }
  return "";
}

std::vector<std::string> HttpResponse::headerValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) out.push_back(v);
  }
  return out;
}

bool HttpResponse::hasHeader(std::string_view name) const { return hasHeaderNamed(headers, name); }

HttpClient::HttpClient(std::string baseUrl) : baseUrl_(std::move(baseUrl)) {
  globalInit();
  curl_ = curl_easy_init();
  if (curl_ == nullptr) throw std::runtime_error("curl_easy_init failed");
}

HttpClient::~HttpClient() {
  if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

HttpClient::HttpClient(HttpClient&& other) noexcept
    : baseUrl_(std::move(other.baseUrl_)), curl_(std::exchange(other.curl_, nullptr)), timeout_(other.timeout_) {}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    // Frees this client's own handle before taking over the other's.
    if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
    baseUrl_ = std::move(other.baseUrl_);
    curl_ = std::exchange(other.curl_, nullptr);
    timeout_ = other.timeout_;
  }
  return *this;
}

HttpResponse HttpClient::request(std::string method, std::string url, std::string body, Headers headers,
                                 bool decodeGzip) {
  auto* curl = static_cast<CURL*>(curl_);
  if (!url.empty() && url.front() == '/') url = baseUrl_ + url;
  // Clears options left by the previous request, such as NOBODY or CUSTOMREQUEST, so they do not
  // carry over.
  curl_easy_reset(curl);  // keeps the open connection

  HttpResponse response;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Stops curl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  // Keep "/a/../b" and similar paths as written.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);

  // A body is sent when one is given or when the method usually carries one, so a POST with an
  // empty body still goes out with Content-Length: 0.
  bool sendsBody = !body.empty() || (method != "GET" && method != "HEAD" && method != "DELETE" &&
                                     method != "OPTIONS" && method != "TRACE");
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    if (sendsBody) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // curl does not copy POSTFIELDS; `body` lives until this call returns, which is after
      // curl_easy_perform.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    }
    // POSTFIELDS makes curl send a POST, so CUSTOMREQUEST restores the intended method for PUT,
    // PATCH, DELETE and the rest, and for a GET that has a body.
    if (method != "GET" && method != "POST") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET" && sendsBody) {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
    }
  }

  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    // In curl, "Name;" sends a header with an empty value, whereas "Name:" would remove the
    // header.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // Suppress what curl would add by itself.
  if (!hasHeaderNamed(headers, "Expect")) list = curl_slist_append(list, "Expect:");
  // Content-Type is cleared only when a body goes out, since curl adds its form type only together
  // with POSTFIELDS.
  if (sendsBody && !hasHeaderNamed(headers, "Content-Type")) list = curl_slist_append(list, "Content-Type:");
  if (!hasHeaderNamed(headers, "Accept")) list = curl_slist_append(list, "Accept:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

  CURLcode rc = curl_easy_perform(curl);
  // The list is needed only during the transfer, so it is freed before the error check, which
  // keeps a throw from leaking it.
  curl_slist_free_all(list);
  if (rc != CURLE_OK) {
    throw std::runtime_error(method + " " + url + ": " + curl_easy_strerror(rc));
  }
  // The status is read only after a transfer that succeeded.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  // Decoded only when the caller asked and the response declares gzip, in any letter case.
  if (decodeGzip && iequals(response.header("Content-Encoding"), "gzip")) {
    response.body = gunzip(response.body);
  }
  return response;
}

HttpResponse HttpClient::withJson(std::string method, std::string url, std::string body, Headers headers) {
  if (!hasHeaderNamed(headers, "Content-Type")) headers.emplace_back("Content-Type", "application/json");
  return request(std::move(method), std::move(url), std::move(body), std::move(headers));
}

HttpResponse HttpClient::postJson(std::string url, std::string body, Headers headers) {
  return withJson("POST", std::move(url), std::move(body), std::move(headers));
}
HttpResponse HttpClient::putJson(std::string url, std::string body, Headers headers) {
  return withJson("PUT", std::move(url), std::move(body), std::move(headers));
}
HttpResponse HttpClient::patchJson(std::string url, std::string body, Headers headers) {
  return withJson("PATCH", std::move(url), std::move(body), std::move(headers));
}

std::string gunzip(std::string_view data) {
  z_stream zs{};
  // 16 + MAX_WBITS makes zlib expect a gzip header and trailer instead of a raw zlib stream.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  // Each pass inflates into the 16 KiB buffer and appends what it produced; Z_OK means more may
  // follow.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    // Z_BUF_ERROR with no input left means the input ended before the end of the stream, so the
    // loop stops instead of spinning.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  // Complete only when the stream ended and no bytes trail it; e.g. two gzip members back to back
  // leave input over and throw.
  bool complete = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  if (!complete) throw std::runtime_error("gunzip: corrupt or truncated gzip stream");
  return out;
}

std::string rawRequest(int port, std::string_view bytes, std::chrono::milliseconds timeout) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    close(fd);
    throw std::runtime_error("connect to port " + std::to_string(port) + ": " + std::strerror(err));
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE in the test program.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // the peer may close early; return what it answered
    }
    sent += static_cast<size_t>(n);
  }
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[16384];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // One deadline covers the whole read phase; each poll waits only for the time that is left.
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    // A poll error or a timeout ends reading with what was gathered so far.
    if (r <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // recv returning 0 means the peer closed; an error also ends reading.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

}  // namespace kestrova::testing
