#pragma once
// The parser of one request: Beast's HTTP/1.1 grammar and limits, with the
// start line, header fields and body kept as the server's own records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/http/basic_parser.hpp>

#include "http/message.h"

namespace kestrova::http {

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // The longest header field name and the longest value taken. A longer one
  // ends the header read with error::header_limit, like a header block over
  // its limit, so the client is told 431 rather than left without an answer.
  static constexpr std::size_t kFieldLimit = 65533;

  std::string_view method() const { return method_; }
  std::string_view target() const { return target_; }
  unsigned version() const { return version_; }
  // The fields in arrival order, values without their surrounding blanks.
  Headers& headers() { return headers_; }
  std::string& body() { return body_; }

 private:
  using error_code = boost::system::error_code;
  using Sv = boost::beast::string_view;  // the string view type of the parser's interface

  void on_request_impl(boost::beast::http::verb, Sv method, Sv target, int version,
                       error_code& ec) override;
  void on_response_impl(int, Sv, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field, Sv name, Sv value,
                     error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& contentLength, error_code& ec) override;
  std::size_t on_body_impl(Sv data, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, Sv, error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t, Sv data, error_code& ec) override;
  void on_finish_impl(error_code& ec) override;

  std::string method_;
  std::string target_;
  unsigned version_ = 11;
  Headers headers_;
  std::string body_;
};

}  // namespace kestrova::http
