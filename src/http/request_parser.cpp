/*
 * These are callbacks of Beast's request parser that copy the start line, each header field and
 * the body into the parser's own strings and Headers. Each callback clears ec so parsing goes on,
 * or sets a Beast error to stop it. Parsing stops for a response start line, an over-long field,
 * or a declared length above the body's max_size.
 */
#include "http/request_parser.h"

#include <boost/beast/http/error.hpp>

namespace kestrova::http {

namespace bhttp = boost::beast::http;
using Sv = boost::beast::string_view;

namespace {

// The result refers to the same bytes as s; nothing is copied.
std::string_view view(Sv s) { return {s.data(), s.size()}; }

// Strips spaces and tabs at both ends, so a value of " gzip\t" is stored as "gzip".
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

void RequestParser::on_request_impl(bhttp::verb, Sv method, Sv target, int version,
                                    error_code& ec) {
  method_.assign(view(method));
  target_.assign(view(target));
  // Beast gives the version as major*10+minor, so HTTP/1.1 arrives as 11.
  version_ = static_cast<unsigned>(version);
  ec = {};
}

// Only requests are parsed here.
void RequestParser::on_response_impl(int, Sv, int, error_code& ec) { ec = bhttp::error::bad_version; }

void RequestParser::on_field_impl(bhttp::field, Sv name, Sv value, error_code& ec) {
  if (name.size() > kFieldLimit || value.size() > kFieldLimit) {
    ec = bhttp::error::header_limit;
    return;
  }
  headers_.add(view(name), trimBlanks(view(value)));
  ec = {};
}

void RequestParser::on_header_impl(error_code& ec) { ec = {}; }

// The body limit is checked against a declared length before the body is
// read, so reserving that length is bounded by it.
void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& contentLength, error_code& ec) {
  if (contentLength) {
    if (*contentLength > body_.max_size()) {
      ec = bhttp::error::buffer_overflow;
      return;
    }
    body_.reserve(static_cast<std::size_t>(*contentLength));
  }
  ec = {};
}

std::size_t RequestParser::on_body_impl(Sv data, error_code& ec) {
  body_.append(data.data(), data.size());
  ec = {};
  return data.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t, Sv, error_code& ec) { ec = {}; }

// Chunk data is appended like a plain body, so a chunked body ends up as one contiguous string in
// body_.
std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, Sv data, error_code& ec) {
  body_.append(data.data(), data.size());
  ec = {};
  return data.size();
}

void RequestParser::on_finish_impl(error_code& ec) { ec = {}; }

}  // namespace kestrova::http
