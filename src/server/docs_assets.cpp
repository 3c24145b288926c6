// The Swagger UI files come from the pinned swagger-ui-dist package and are
// compiled into the program with .incbin, so the binary serves them itself.
#include "server/docs_assets.h"

#include <array>

namespace kestrova::server {

#ifdef KESTROVA_HAVE_SWAGGER_UI

// Emits assembler that copies the named file from KESTROVA_SWAGGER_UI_DIR into .rodata, 16-byte
// aligned, between two global labels sym_start and sym_end, then returns to the previous section
// with .previous. The extern "C" declarations let C++ name those labels unmangled. A file's size
// is sym_end - sym_start.
#define KESTROVA_INCBIN(sym, file)                                    \
  __asm__(".section .rodata\n"                                        \
          ".global " #sym "_start\n"                                  \
          ".balign 16\n" #sym "_start:\n"                             \
          ".incbin \"" KESTROVA_SWAGGER_UI_DIR "/" file "\"\n"        \
          ".global " #sym "_end\n" #sym "_end:\n"                     \
          ".previous\n");                                             \
  extern "C" const char sym##_start[];                                \
  extern "C" const char sym##_end[];

// Nine files are embedded. A path that does not exist makes the assembler fail, so a missing file
// stops the build rather than the running server.
KESTROVA_INCBIN(kestrova_docs_index_html, "index.html")
KESTROVA_INCBIN(kestrova_docs_index_css, "index.css")
KESTROVA_INCBIN(kestrova_docs_ui_css, "swagger-ui.css")
KESTROVA_INCBIN(kestrova_docs_bundle_js, "swagger-ui-bundle.js")
KESTROVA_INCBIN(kestrova_docs_preset_js, "swagger-ui-standalone-preset.js")
KESTROVA_INCBIN(kestrova_docs_fav32, "favicon-32x32.png")
KESTROVA_INCBIN(kestrova_docs_fav16, "favicon-16x16.png")
KESTROVA_INCBIN(kestrova_docs_oauth_html, "oauth2-redirect.html")
KESTROVA_INCBIN(kestrova_docs_oauth_js, "oauth2-redirect.js")

#define KESTROVA_ASSET(name, type, sym) \
  DocsAsset { name, type, std::string_view(sym##_start, static_cast<std::size_t>(sym##_end - sym##_start)) }

namespace {
// The initializer is written in source rather than embedded, so the page loads this program's own
// description at /docs/doc.json.
constexpr std::string_view kInitializer =
    "window.onload = function() {\n"
    "  window.ui = SwaggerUIBundle({\n"
    "    url: \"/docs/doc.json\",\n"
    "    dom_id: '#swagger-ui',\n"
    "    deepLinking: true,\n"
    "    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],\n"
    "    plugins: [SwaggerUIBundle.plugins.DownloadUrl],\n"
    "    layout: \"StandaloneLayout\"\n"
    "  });\n"
    "};\n";

// Ten entries: the nine embedded files plus the initializer. The function-local static is built on
// first call and lives for the rest of the program.
const std::array<DocsAsset, 10>& assets() {
  static const std::array<DocsAsset, 10> list = {
      KESTROVA_ASSET("index.html", "text/html; charset=utf-8", kestrova_docs_index_html),
      KESTROVA_ASSET("index.css", "text/css; charset=utf-8", kestrova_docs_index_css),
      KESTROVA_ASSET("swagger-ui.css", "text/css; charset=utf-8", kestrova_docs_ui_css),
      KESTROVA_ASSET("swagger-ui-bundle.js", "text/javascript; charset=utf-8", kestrova_docs_bundle_js),
      KESTROVA_ASSET("swagger-ui-standalone-preset.js", "text/javascript; charset=utf-8", kestrova_docs_preset_js),
      DocsAsset{"swagger-initializer.js", "text/javascript; charset=utf-8", kInitializer},
      KESTROVA_ASSET("favicon-32x32.png", "image/png", kestrova_docs_fav32),
      KESTROVA_ASSET("favicon-16x16.png", "image/png", kestrova_docs_fav16),
      KESTROVA_ASSET("oauth2-redirect.html", "text/html; charset=utf-8", kestrova_docs_oauth_html),
      KESTROVA_ASSET("oauth2-redirect.js", "text/javascript; charset=utf-8", kestrova_docs_oauth_js),
  };
  return list;
}
}  // namespace

// A linear search by exact name; a pointer into the static list, or nullptr when no entry matches.
const DocsAsset* findDocsAsset(std::string_view name) {
  for (const auto& a : assets()) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

#else

namespace {
// Without the embedded files, only "index.html" exists: a short page that links to the
// description.
constexpr DocsAsset kFallback{
    "index.html", "text/html; charset=utf-8",
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>API documentation</title></head>"
    "<body><p>The documentation page was built without its assets. The API description is at "
    "<a href=\"/docs/doc.json\">/docs/doc.json</a>.</p></body></html>\n"};
}  // namespace

// Every other name yields nullptr.
const DocsAsset* findDocsAsset(std::string_view name) { return name == kFallback.name ? &kFallback : nullptr; }

#endif

}  // namespace kestrova::server
