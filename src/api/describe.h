#pragma once
// Opens the field description of an endpoint record:
//
//   KESTROVA_RECORD(forgotPasswordRequest, "handler.forgotPasswordRequest")
//     static constexpr auto fields = std::make_tuple(field("email", &R::Email));
//   };
//
// R names the record inside the description; the name is the one the API
// description gives its schema.
#include <string_view>

#include "platform/fields.h"

#define KESTROVA_RECORD(T, Name)      \
  template <>                         \
  struct Describe<api::T> { \
    using R = api::T;       \
    static constexpr std::string_view name = Name;
