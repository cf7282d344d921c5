#include "vantrel/json_text.hpp"

#include <vector>

namespace vantrel {

namespace {

// Builds the value itself instead of through the library's builder, which
// would merge a repeated key into one entry.
class KeepingBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return put(Json(nullptr)) != nullptr; }
    bool boolean(bool b) { return put(Json(b)) != nullptr; }
    bool number_integer(number_integer_t v) { return put(Json(v)) != nullptr; }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)) != nullptr; }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)) != nullptr; }
    bool string(string_t& s) { return put(Json(std::move(s))) != nullptr; }
    bool binary(binary_t&) { return false; }  // not produced by the text parser

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& k) {
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = e.what();
        // The library prefixes its own exception id; the user needs the rest.
        if (auto pos = error_.find("] "); error_.starts_with("[json.exception") && pos != std::string::npos)
            error_.erase(0, pos + 2);
        return false;
    }

    Json root;
    std::string error_;

private:
    Json* put(Json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            auto& arr = parent.get_ref<Json::array_t&>();
            arr.push_back(std::move(v));
            return &arr.back();
        }
        // ordered_map is a vector of pairs: appending keeps a repeated key as its own entry.
        auto& obj = parent.get_ref<Json::object_t&>();
        obj.emplace_back(std::move(key_), std::move(v));
        return &obj.back().second;
    }
    bool open(Json container) {
        if (stack_.size() >= kMaxJsonDepth) {
            error_ = "recursion limit exceeded";
            return false;
        }
        stack_.push_back(put(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    std::vector<Json*> stack_;  // open containers; a child is complete before its parent grows
    string_t key_;
};

}  // namespace

std::expected<Json, std::string> parse_json_keeping_duplicates(std::string_view text) {
    KeepingBuilder b;
    const bool ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true, false);
    if (!ok) return std::unexpected(b.error_.empty() ? std::string("invalid JSON") : b.error_);
    return std::move(b.root);
}

}  // namespace vantrel
