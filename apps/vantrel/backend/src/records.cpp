#include "vantrel/records.hpp"

namespace vantrel {

using ostra::s7::S7Config;

namespace {
// The PDU sizes a connection may ask for: the smallest CPUs grant 240, the largest 960.
constexpr std::uint16_t kMinPduSize = 240, kMaxPduSize = 960;

std::optional<std::string> ignore_number(const Json& v, S7Config&) {
    auto x = read_json<std::uint64_t>(v);
    if (!x) return std::move(x.error());
    return std::nullopt;
}

std::optional<std::string> read_family(const Json& v, S7Config& c) {
    auto name = read_json<std::string>(v);
    if (!name) return std::move(name.error());
    c.family = ostra::s7::family_from_name(*name);
    if (!c.family) return "invalid value: family '" + *name + "'";
    return std::nullopt;
}

std::optional<std::string> read_connection_type(const Json& v, S7Config& c) {
    auto name = read_json<std::string>(v);
    if (!name) return std::move(name.error());
    auto type = ostra::s7::connection_type_from_name(*name);
    if (!type) return "invalid value: connection_type '" + *name + "', expected pg, op or basic";
    c.connection_type = *type;
    return std::nullopt;
}

std::optional<std::string> read_code_page(const Json& v, S7Config& c) {
    auto name = read_json<std::string>(v);
    if (!name) return std::move(name.error());
    auto page = ostra::s7::code_page_from_name(*name);
    if (!page) return "invalid value: code_page '" + *name + "', expected " + ostra::s7::code_page_names();
    c.code_page = *page;
    return std::nullopt;
}

// A TSAP as "10.01", "0x1001", or (remote only) the PLC's name for it; empty or null for none.
template <ostra::s7::Tsap S7Config::*Member, bool AllowName>
std::optional<std::string> read_tsap(const Json& v, S7Config& c) {
    if (v.is_null()) return std::nullopt;
    auto text = read_json<std::string>(v);
    if (!text) return std::move(text.error());
    if (text->empty()) return std::nullopt;
    auto tsap = ostra::s7::parse_tsap(*text, AllowName);
    if (!tsap) return std::move(tsap.error());
    c.*Member = std::move(*tsap);
    return std::nullopt;
}
}  // namespace

Read<S7Config> JsonReader<S7Config>::read(const Json& v) {
    // Later keys come last so the array form keeps its six documented places.
    static constexpr RecordField<S7Config> kFields[] = {
        {"id", true, read_member<&S7Config::id>},
        {"host", false, read_member<&S7Config::host>},
        {"port", true, read_member<&S7Config::port>},
        {"rack", true, read_member<&S7Config::rack>},
        {"slot", true, read_member<&S7Config::slot>},
        // The page polls on its own clock; the key is still read (and checked) so
        // stored configs and the array form keep their places.
        {"poll_interval_ms", true, ignore_number},
        {"timeout_ms", true, read_member<&S7Config::timeout_ms>},
        {"pdu_size", true, read_member<&S7Config::pdu_size>},
        {"family", true, read_family},
        {"connection_type", true, read_connection_type},
        {"local_tsap", true, read_tsap<&S7Config::local_tsap, false>},
        {"remote_tsap", true, read_tsap<&S7Config::remote_tsap, true>},
        {"password", true, read_member<&S7Config::password>},
        {"code_page", true, read_code_page},
    };
    auto config = read_record<S7Config>(v, "S7Config", kFields, 2);
    if (!config) return config;
    // A NUL would cut the name short and an empty one would mean loopback: neither is what was asked for.
    if (config->host.empty()) return std::unexpected(std::string("Invalid S7Config: the host is empty"));
    for (unsigned char c : config->host)
        if (c < 0x20 || c == 0x7f) return std::unexpected(std::string("Invalid S7Config: the host contains a control character"));
    // None (0), or a millisecond to a day: far beyond that the clock arithmetic overflows.
    if (config->timeout_ms > 24ull * 60 * 60 * 1000)
        return std::unexpected(std::string("Invalid S7Config: timeout_ms must be 0 (none) or at most 86400000"));
    // A family fills rack and slot unless they are given.
    if (config->family && v.is_object()) {
        const auto& preset = ostra::s7::family_preset(*config->family);
        if (!v.contains("rack")) config->rack = preset.rack;
        if (!v.contains("slot")) config->slot = preset.slot;
    }
    if (config && (config->pdu_size < kMinPduSize || config->pdu_size > kMaxPduSize))
        return std::unexpected("invalid value: pdu_size " + std::to_string(config->pdu_size) + ", expected " +
                               std::to_string(kMinPduSize) + " to " + std::to_string(kMaxPduSize));
    return config;
}

Read<DeviceConfig> JsonReader<DeviceConfig>::read(const Json& v) {
    auto s7 = JsonReader<S7Config>::read(v);
    if (!s7) return std::unexpected(s7.error());
    DeviceConfig config{std::move(*s7)};
    // Only the object form carries it; the array form keeps its documented places.
    if (!v.is_object()) return config;
    const Json* found = nullptr;
    for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) {
        if (key != "reconnect") continue;
        if (found) return std::unexpected("duplicate field `reconnect`");
        found = &value;
    }
    if (found && !found->is_null()) {
        auto flag = read_json<bool>(*found);
        if (!flag) return std::unexpected(flag.error());
        config.reconnect = *flag;
    }
    return config;
}

Read<TagSpec> JsonReader<TagSpec>::read(const Json& v) {
    static constexpr RecordField<TagSpec> kFields[] = {
        {"address", false, read_member<&TagSpec::address>},
        {"data_type", true, read_member<&TagSpec::data_type>},
        {"name", true, read_member<&TagSpec::name>},
    };
    return read_record<TagSpec>(v, "TagSpec", kFields, 3);
}

Read<TagList> JsonReader<TagList>::read(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    TagList out;
    out.tags.reserve(v.size());
    for (const auto& e : v) {
        auto spec = JsonReader<TagSpec>::read(e);
        if (!spec) return std::unexpected(std::move(spec.error()));
        if (out.address_error) continue;
        auto tag = spec->to_tag();
        // A classic read takes addresses only: a name is the address error it always was.
        if (tag && !tag->symbol.empty()) tag = ostra::s7::S7Tag::parse(spec->address, spec->data_type);
        if (tag) out.tags.push_back(std::move(*tag));
        else out.address_error = std::move(tag.error());
    }
    return out;
}

Read<SimPointDef> JsonReader<SimPointDef>::read(const Json& v) {
    static constexpr RecordField<SimPointDef> kFields[] = {
        {"address", false, read_member<&SimPointDef::address>},
        {"data_type", true, read_member<&SimPointDef::data_type>},
        {"value", false, read_member<&SimPointDef::value>},
    };
    return read_record<SimPointDef>(v, "SimPointDef", kFields, 3);
}

}  // namespace vantrel
