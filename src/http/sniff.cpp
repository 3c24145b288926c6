/*
 * Picks a media type for a body by testing its first 512 bytes against a fixed sequence of
 * signatures, where the first match wins: HTML tags, then XML, then byte prefixes, masked patterns
 * and an MP4 box check, and finally a scan for binary bytes that separates plain text from
 * application/octet-stream. The helpers for whitespace skipping, case-folded tag matching and
 * masked comparison are shared by these tests, and none of them keeps state.
 */
#include "http/sniff.h"

#include <array>

namespace kestrova::http {

namespace {

// The whitespace that may come before the HTML, XML and masked signatures when they skip leading
// blanks.
bool isWS(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// A byte that never appears in text (control characters other than
// \t \n \x0c \r and ESC).
bool isBinary(unsigned char c) {
  // ESC (0x1B) and DEL are not in these ranges, and every byte of 0x80 or above counts as text, so
  // UTF-8 bodies stay text.
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

std::string_view skipWS(std::string_view d) {
  std::size_t i = 0;
  while (i < d.size() && isWS(static_cast<unsigned char>(d[i]))) ++i;
  return d.substr(i);
}

bool startsWith(std::string_view d, std::string_view prefix) { return d.substr(0, prefix.size()) == prefix; }

// An HTML tag (case-insensitive) followed by a space or '>'.
bool htmlSig(std::string_view d, std::string_view tag) {
  d = skipWS(d);
  // One byte past the tag must exist, to hold the space or '>' that has to follow it.
  if (d.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(d[i]);
    unsigned char t = static_cast<unsigned char>(tag[i]);
    // Clearing bit 0x20 upper-cases an ASCII letter, so 'h' becomes 'H'. It is applied only where
    // the tag holds a letter, so '<', '!' and '-' are compared exactly. Example: "<a href" matches
    // "<A".
    if (t >= 'A' && t <= 'Z') b &= 0xDF;
    if (b != t) return false;
  }
  unsigned char next = static_cast<unsigned char>(d[tag.size()]);
  return next == ' ' || next == '>';
}

// Bytes compared under a mask, as in the sniffing standard.
bool masked(std::string_view d, std::string_view mask, std::string_view pat, bool skipSpace) {
  // Each body byte is ANDed with its mask byte before the comparison, so a zero mask byte ignores
  // that position, as with the four bytes between "RIFF" and "WEBP".
  if (skipSpace) d = skipWS(d);
  if (d.size() < pat.size()) return false;
  for (std::size_t i = 0; i < pat.size(); ++i)
    if ((static_cast<unsigned char>(d[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pat[i]))
      return false;
  return true;
}

bool mp4(std::string_view d) {
  if (d.size() < 12) return false;
  std::uint32_t boxSize = (static_cast<unsigned char>(d[0]) << 24) | (static_cast<unsigned char>(d[1]) << 16) |
                          (static_cast<unsigned char>(d[2]) << 8) | static_cast<unsigned char>(d[3]);
  // The box must lie wholly within the sniffed bytes and be a multiple of four; a size of 0 passes
  // this test but leaves the loop empty. Example: a 16-byte box checks the four bytes at offset 8,
  // skips offset 12 and stops.
  if (d.size() < boxSize || boxSize % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  for (std::uint32_t st = 8; st < boxSize; st += 4) {
    if (st == 12) continue;  // minor version
    if (d.substr(st, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace

std::string_view detectContentType(std::string_view body) {
  // Only the first 512 bytes are looked at, and substr keeps a shorter body whole. An empty body
  // matches no signature and ends as plain text.
  std::string_view d = body.substr(0, 512);

  static constexpr std::array<std::string_view, 17> htmlTags = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  // Each tag is tried after leading whitespace and needs a space or '>' after it, so "<br/>" and
  // "<bx" match no tag.
  for (auto tag : htmlTags)
    if (htmlSig(d, tag)) return "text/html; charset=utf-8";
  if (startsWith(skipWS(d), "<?xml")) return "text/xml; charset=utf-8";
  if (startsWith(d, "%PDF-")) return "application/pdf";
  if (startsWith(d, "%!PS-Adobe-")) return "application/postscript";
  if (startsWith(d, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (startsWith(d, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (startsWith(d, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  // Literals that contain zero bytes are built with explicit lengths, since a plain literal would
  // end at its first zero.
  if (startsWith(d, std::string_view("\x00\x00\x01\x00", 4)) || startsWith(d, std::string_view("\x00\x00\x02\x00", 4)))
    return "image/x-icon";
  if (startsWith(d, "BM")) return "image/bmp";
  if (startsWith(d, "GIF87a") || startsWith(d, "GIF89a")) return "image/gif";
  if (masked(d, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF", std::string_view("RIFF\x00\x00\x00\x00WEBPVP", 14), false))
    return "image/webp";
  if (startsWith(d, "\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (startsWith(d, "\xFF\xD8\xFF")) return "image/jpeg";
  if (masked(d, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", std::string_view("FORM\x00\x00\x00\x00" "AIFF", 12), false))
    return "audio/aiff";
  if (startsWith(d, "ID3")) return "audio/mpeg";
  if (startsWith(d, std::string_view("OggS\x00", 5))) return "application/ogg";
  if (startsWith(d, std::string_view("MThd\x00\x00\x00\x06", 8))) return "audio/midi";
  if (masked(d, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", std::string_view("RIFF\x00\x00\x00\x00" "AVI ", 12), false))
    return "video/avi";
  if (masked(d, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", std::string_view("RIFF\x00\x00\x00\x00WAVE", 12), false))
    return "audio/wave";
  if (mp4(d)) return "video/mp4";
  if (startsWith(d, "\x1A\x45\xDF\xA3")) return "video/webm";
  if (masked(d, std::string_view("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF", 36),
             std::string_view("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP", 36), false))
    return "application/vnd.ms-fontobject";
  if (startsWith(d, std::string_view("\x00\x01\x00\x00", 4))) return "font/ttf";
  if (startsWith(d, "OTTO")) return "font/otf";
  if (startsWith(d, "ttcf")) return "font/collection";
  if (startsWith(d, "wOFF")) return "font/woff";
  if (startsWith(d, "wOF2")) return "font/woff2";
  if (startsWith(d, "\x1F\x8B\x08")) return "application/x-gzip";
  if (startsWith(d, "PK\x03\x04")) return "application/zip";
  if (startsWith(d, std::string_view("Rar!\x1A\x07\x00", 7)) || startsWith(d, std::string_view("Rar!\x1A\x07\x01\x00", 8)))
    return "application/x-rar-compressed";
  if (startsWith(d, std::string_view("\x00\x61\x73\x6D", 4))) return "application/wasm";
  // This is reached only when no signature fits. A single binary byte among the sniffed bytes
  // makes the body octet-stream.
  for (unsigned char c : d)
    if (isBinary(c)) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace kestrova::http
