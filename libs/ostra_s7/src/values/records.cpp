// Every record's JSON form, both ways, made from its field table.
#include "ostra/s7/records.hpp"

#include "values/record_fields.hpp"

namespace ostra::s7 {

using records::Form;

// These overloads only choose the Form for their type; a change to keys or order belongs in the
// field table.
Json to_json(const CpuInfo& r) { return Form<CpuInfo>::write(r); }
Json to_json(const PlcMode& r) { return Form<PlcMode>::write(r); }
Json to_json(const DiagEntry& r) { return Form<DiagEntry>::write(r); }
Json to_json(const DiagBuffer& r) { return Form<DiagBuffer>::write(r); }
Json to_json(const SzlList& r) { return Form<SzlList>::write(r); }
Json to_json(const ProtectionInfo& r) { return Form<ProtectionInfo>::write(r); }
Json to_json(const CommCapabilities& r) { return Form<CommCapabilities>::write(r); }
Json to_json(const BlockListEntry& r) { return Form<BlockListEntry>::write(r); }
// Gives a bare JSON array, with no object or count around it.
Json to_json(const std::vector<BlockListEntry>& r) { return Form<std::vector<BlockListEntry>>::write(r); }
Json to_json(const BlockCount& r) { return Form<BlockCount>::write(r); }
Json to_json(const std::vector<BlockCount>& r) { return Form<std::vector<BlockCount>>::write(r); }
Json to_json(const BlockInfo& r) { return Form<BlockInfo>::write(r); }

// The body is visible only in this source, so other code can link only against the types
// instantiated at the end. `Record` is an ordinary type parameter here, not the concept of that
// name.
template <class Record>
std::expected<Record, std::string> from_json(const Json& j) {
    return Form<Record>::read(j);
}

namespace {
// Describes a record from its type alone, without an instance, using the same table that read and
// write walk, so the schema cannot drift from the JSON.
template <class R>
Json record_schema() {
    // An array keeps the table's order, however a JSON object arranges its keys.
    Json fields = Json::array();
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& field) {
                using M = typename std::remove_cvref_t<decltype(field)>::member_type;
                Json entry = Json::object();
                entry["key"] = field.key;
                entry["kind"] = Form<M>::kind;
                // The test depends on M, so a form without `items` skips the line instead of
                // failing to compile. Only arrays of records get this entry.
                if constexpr (requires { Form<M>::items; }) entry["items"] = Form<M>::items;
                fields.push_back(std::move(entry));
            };
            (one(f), ...);
        },
        records::Table<R>::fields);
    return fields;
}

// The pointer carries nothing but the list of types; it is not dereferenced, so null will do and
// no record is constructed.
template <class... R>
Json schema_of(std::tuple<R...>*) {
    Json out = Json::object();
    ((out[std::string(records::Table<R>::name)] = record_schema<R>()), ...);
    return out;
}
}  // namespace

Json records_schema() { return schema_of(static_cast<records::AllRecords*>(nullptr)); }

// One line per record type that callers may read. A type left out compiles at the call but fails
// at link time; the vector types, which have to_json overloads, are not instantiated here.
template std::expected<CpuInfo, std::string> from_json<CpuInfo>(const Json&);
template std::expected<PlcMode, std::string> from_json<PlcMode>(const Json&);
template std::expected<DiagEntry, std::string> from_json<DiagEntry>(const Json&);
template std::expected<DiagBuffer, std::string> from_json<DiagBuffer>(const Json&);
template std::expected<SzlList, std::string> from_json<SzlList>(const Json&);
template std::expected<ProtectionInfo, std::string> from_json<ProtectionInfo>(const Json&);
template std::expected<CommCapabilities, std::string> from_json<CommCapabilities>(const Json&);
template std::expected<BlockListEntry, std::string> from_json<BlockListEntry>(const Json&);
template std::expected<BlockCount, std::string> from_json<BlockCount>(const Json&);
template std::expected<BlockInfo, std::string> from_json<BlockInfo>(const Json&);

}  // namespace ostra::s7
