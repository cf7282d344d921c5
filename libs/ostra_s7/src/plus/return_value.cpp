#include "ostra/s7/plus/return_value.hpp"

#include <array>
#include <cstdio>
#include <utility>

namespace ostra::s7::plus {

namespace {

constexpr std::array<std::pair<ReturnCode, std::string_view>, 12> kCodeNames{{
    {ReturnCode::Ok, "OK"},
    {ReturnCode::SessionPreLegitimated, "MessageSessionPreLegitimated"},
    {ReturnCode::PartialError, "WarningServiceExecutedWithPartialError"},
    {ReturnCode::ObjectNotFound, "ObjectNotFound"},
    {ReturnCode::InvalidCrc, "InvalidCRC"},
    {ReturnCode::ServiceUnknownRequest, "ServiceUnknownRequest"},
    {ReturnCode::ServiceRequestParsingError, "ServiceRequestParsingError"},
    {ReturnCode::NotHmiAccessible, "NotHmiAccessible"},
    {ReturnCode::ReadOnly, "ReadOnly"},
    {ReturnCode::AccessLevel, "AccessLevel"},
    {ReturnCode::ValueRefused, "ValueRefused"},
    {ReturnCode::TooManyItems, "TooManyItems"},
}};

}  // namespace

std::string_view return_code_name(std::int16_t code) {
    for (const auto& [c, name] : kCodeNames)
        if (std::int16_t(c) == code) return name;
    return {};
}

std::string describe(const ReturnValue& rv) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%016llX", static_cast<unsigned long long>(rv.raw));
    std::string out = std::to_string(rv.code());
    if (const auto name = return_code_name(rv.code()); !name.empty()) out += " " + std::string(name);
    return out + " (" + hex + ")";
}

}  // namespace ostra::s7::plus
