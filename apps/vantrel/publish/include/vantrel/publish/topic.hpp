#pragma once
// Topic names built from user names. Each name becomes exactly one level:
// a '/' inside a tag name must not open a new level, and '+' or '#' must
// never reach the broker as a wildcard.
#include <expected>
#include <string>
#include <string_view>

namespace vantrel::publish {

// One topic level for a device or tag name. '/', '+', '#', '%' and a leading
// '$' are percent-escaped (so "$state" of a tag never meets the state topic);
// an empty name, a NUL or text that is not UTF-8 is refused with a reason.
std::expected<std::string, std::string> topic_level(std::string_view name);

// The prefix a user gives: levels joined by '/', none empty, no wildcard, no
// NUL, UTF-8. A trailing '/' is dropped.
std::expected<std::string, std::string> topic_prefix(std::string_view prefix);

}  // namespace vantrel::publish
