#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pelora::strict_json {

// Readers for the members of a stored JSON object. A missing member and null read as
// absent; a member of any other JSON type than the one asked for raises FormatError.
// Integers are JSON integers only: 1920.0 and 1920.5 are refused, as are values that do
// not fit the asked type.

// The object itself must be a JSON object.
void requireObject(const nlohmann::json& value, std::string_view what);

std::string requiredString(const nlohmann::json& object, std::string_view key);
std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key);
std::optional<std::int64_t> optionalInt64(const nlohmann::json& object, std::string_view key);
std::optional<int> optionalInt(const nlohmann::json& object, std::string_view key);
std::optional<bool> optionalBool(const nlohmann::json& object, std::string_view key);
// An array member, or null when missing or null.
const nlohmann::json* optionalArray(const nlohmann::json& object, std::string_view key);

}  // namespace pelora::strict_json
