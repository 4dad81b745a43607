/*
 * Reads typed members out of a parsed JSON object and raises FormatError when a value has the
 * wrong type. The optional readers get their value through member(), which turns both a missing
 * key and a null into a null pointer, and check the JSON type before converting, so the library's
 * implicit number conversions never apply. The stricter readers build on the wider ones:
 * requiredString on optionalString, optionalInt on optionalInt64.
 */
#include "features/playlist/domain/strict_json_fields.h"

#include <limits>

#include "core/async/errors.h"

namespace pelora::strict_json {
namespace {

// The member, or null when it is missing or JSON null.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    // Points into the caller's object, so it is valid only while that object lives unchanged.
    return &*found;
}

[[noreturn]] void wrongType(std::string_view key, std::string_view expected) {
    throw FormatError("\"" + std::string(key) + "\" is not " + std::string(expected));
}

}  // namespace

void requireObject(const nlohmann::json& value, std::string_view what) {
    if (!value.is_object()) {
        throw FormatError(std::string(what) + " is not an object");
    }
}

std::string requiredString(const nlohmann::json& object, std::string_view key) {
    // A null counts as missing here too, because optionalString reads it as absent.
    auto value = optionalString(object, key);
    if (!value) {
        throw FormatError("\"" + std::string(key) + "\" is missing");
    }
    return std::move(*value);
}

std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongType(key, "a string");
    }
    return value->get<std::string>();
}

std::optional<std::int64_t> optionalInt64(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Unsigned values are tested first because is_number_integer is true for them as well, and
    // converting one above the signed maximum would wrap to a negative number. For example
    // 9223372036854775808 is refused here instead of being read as its negative.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            wrongType(key, "a 64-bit integer");
        }
        return static_cast<std::int64_t>(number);
    }
    if (!value->is_number_integer()) {
        wrongType(key, "an integer");
    }
    return value->get<std::int64_t>();
}

std::optional<int> optionalInt(const nlohmann::json& object, std::string_view key) {
    const auto value = optionalInt64(object, key);
    if (!value) {
        return std::nullopt;
    }
    // The range is checked before narrowing: 3000000000 passes as a 64-bit integer but is refused
    // here.
    if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
        wrongType(key, "a 32-bit integer");
    }
    return static_cast<int>(*value);
}

std::optional<bool> optionalBool(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        wrongType(key, "a boolean");
    }
    return value->get<bool>();
}

const nlohmann::json* optionalArray(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    if (value != nullptr && !value->is_array()) {
        wrongType(key, "an array");
    }
    return value;
}

}  // namespace pelora::strict_json
