#pragma once
// application/x-www-form-urlencoded, as every web request of the program
// builds its query strings and form bodies: ASCII letters, digits and
// "*-._" stay as they are, a space becomes "+", every other byte becomes
// "%XX" with upper-case hexadecimal digits (so "," is "%2C").
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::query {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One name or value, encoded.
std::string encode(std::string_view text);

// "n1=v1&n2=v2..." in the order given ("" for no pairs).
std::string encode_pairs(const Pairs& pairs);

// RFC 3986 percent-encoding for a component of a link: ASCII letters,
// digits and "-._~" stay as they are, every other byte (the space
// included) becomes "%XX" with upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

// One encoded name or value, decoded: "+" is a space, "%XX" a byte; a "%"
// not followed by two hexadecimal digits stays as it is.
std::string decode(std::string_view text);

// Splits "n1=v1&n2=v2" into decoded pairs, in order. Empty items are
// skipped; an item without "=" is a name with an empty value.
Pairs decode_pairs(std::string_view query);

}  // namespace qm::query
