#pragma once
// The API description (a Swagger 2.0 document served at /docs/doc.json): its
// run-time values, the pieces of documentation that each route of the table
// carries, and the schema definitions, generated from the same field
// descriptions that drive the JSON form of every record.
#include <boost/json.hpp>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/config.h"
#include "platform/fields.h"
#include "platform/time.h"
#include "platform/uuid.h"

namespace kestrova::server {

// The run-time values of the description, taken from the configuration.
struct SwaggerInfo {
  std::string Version;
  std::string Host;
  std::string BasePath;
  std::vector<std::string> Schemes;
  std::string Title;
  std::string Description;
};

// Title from APP_NAME, base path "/", host from BACKEND_HOST and schemes from
// SWAGGER_SCHEMES when set; version and description stay empty.
SwaggerInfo swaggerInfo(const config::Config& cfg);

// The schema definitions of a description, each added once, in the order
// first named; a record's nested records follow it.
class Definitions {
 public:
  // Definitions with the fields of `fields`.
  explicit Definitions(FieldSet fields) : fields_(fields) {}

  template <class T>
  std::string_view add() {
    const std::string_view name = Describe<T>::name;
    if (defs_.contains(name)) return name;
    defs_[name] = boost::json::object();  // placeholder against recursion
    boost::json::object properties;
    addFields<T>(properties);
    defs_[name] = boost::json::object{{"type", "object"}, {"properties", std::move(properties)}};
    return name;
  }

  boost::json::object take() { return std::move(defs_); }

 private:
  template <class M>
  boost::json::object schemaOf() {
    namespace json = boost::json;
    if constexpr (IsOptional<M>::value) {
      return schemaOf<typename M::value_type>();
    } else if constexpr (IsVector<M>::value) {
      return json::object{{"type", "array"}, {"items", schemaOf<typename M::value_type>()}};
    } else if constexpr (std::is_same_v<M, std::string>) {
      return json::object{{"type", "string"}};
    } else if constexpr (std::is_same_v<M, bool>) {
      return json::object{{"type", "boolean"}};
    } else if constexpr (std::is_integral_v<M>) {
      return json::object{{"type", "integer"}};
    } else if constexpr (std::is_floating_point_v<M>) {
      return json::object{{"type", "number"}};
    } else if constexpr (std::is_same_v<M, Uuid>) {
      return json::object{{"type", "string"}, {"format", "uuid"}};
    } else if constexpr (std::is_same_v<M, Timestamp>) {
      return json::object{{"type", "string"}, {"format", "date-time"}};
    } else if constexpr (isDescribed<M>) {
      const std::string_view name = add<M>();
      return json::object{{"$ref", "#/definitions/" + std::string(name)}};
    } else {
      return json::object{{"type", "object"}};
    }
  }

  template <class T>
  void addFields(boost::json::object& properties) {
    forEachFieldIn<T>(fields_, [&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      if (f.has(kNoJson)) return;
      if constexpr (isDescribed<M>) {
        if (f.has(kEmbed)) {
          addFields<M>(properties);
          return;
        }
      }
      properties[f.json] = schemaOf<M>();
    });
  }

  FieldSet fields_;
  boost::json::object defs_;
};

// A record named by a route's documentation: record<domain::Tenant>.
using RecordRef = std::string_view (*)(Definitions&);
template <class T>
std::string_view record(Definitions& d) {
  return d.add<T>();
}

// A parameter of an operation taken from the path or the query.
struct Param {
  std::string_view name = {};
  std::string_view in = {};  // "path", "query" or "header"
  std::string_view type = {};
  bool required = false;
  std::string_view description = {};
};

// A header that one of an operation's answers carries.
struct AnswerHeader {
  int status = 0;
  std::string_view name = {};
  std::string_view type = {};
  std::string_view description = {};
};

// What the description says about one route.
struct Doc {
  std::string_view tag = {};
  std::string_view summary = {};
  std::vector<Param> params = {};  // a subtree route's first path parameter completes its documented path
  RecordRef body = nullptr;   // JSON request body
  RecordRef response = nullptr;
  bool responseArray = false;  // the response is a JSON array of `response` records
  std::vector<AnswerHeader> headers = {};  // headers of the answers above, by status
  bool bearer = false;      // shown with the bearer token although the route's own wrappers do not ask for it
};

}  // namespace kestrova::server
