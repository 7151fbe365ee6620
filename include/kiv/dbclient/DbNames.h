// Comparison of column, parameter and connection-string key names: ordinal, without regard to
// case. Texts are UTF-8; each code point compares by its simple upper-case mapping, so "Name"
// and "NAME" are equal while "straße" and "STRASSE" differ. ASCII takes a path that allocates
// nothing.
#pragma once

#include <string_view>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Data::Client {

KIV_API bool NamesEqual(std::string_view a, std::string_view b) noexcept;

// A parameter name without its leading marker ('@', ':' or '$'): the form in which parameter
// names are compared, so "@p1", ":p1" and "p1" name the same parameter.
KIV_API std::string_view ParameterNameBody(std::string_view name) noexcept;

}  // namespace Veltrane::Oristal::Data::Client
