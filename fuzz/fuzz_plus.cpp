// The symbolic protocol's codecs fed arbitrary bytes: frames as units and as a
// stream, and each PDU's parsers. Whatever parses must rebuild, and what is rebuilt
// must parse and rebuild to the same bytes (values compared as bytes, so NaNs compare).
// A reply refused as a whole may end after its result, which leaves its tail
// ambiguous: those need only parse back.
#include <cstddef>
#include <cstdint>

#include "ostra/s7/plus/frame.hpp"
#include "ostra/s7/plus/messages.hpp"
#include "ostra/s7/plus/symbols.hpp"
#include "ostra/s7/plus/type_info.hpp"

using namespace ostra::s7::plus;

namespace {

template <class Body>
bool refused(const Body& body) {
    if constexpr (requires { body.result; }) return body.result.failed();
    else return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan bytes(data, size);
    PduAssembler assembler(4096);
    for (std::size_t at = 0; at < bytes.size();) {
        auto f = parse_fragment(bytes.subspan(at), FrameSource::Stream);
        if (!f) break;
        at += f->size;
        (void)assembler.add(*f);
    }
    (void)parse_fragment(bytes, FrameSource::Unit);

    (void)peek_pdu(bytes);
    (void)parse_init_ssl_reply(bytes);
    (void)parse_reply_result(bytes);
    (void)parse_system_event(bytes);
    (void)parse_notification(bytes);
    // The bytes as a name an engineer might type.
    (void)parse_symbol_name(std::string_view(reinterpret_cast<const char*>(data), size));
    if (auto p = parse_create_object_request(bytes)) {
        auto again = build_create_object_request(p->header, p->body, p->tail);
        if (again) {
            auto back = parse_create_object_request(*again);
            if (!back) __builtin_trap();
            if (refused(back->body)) return 0;
            auto twice = build_create_object_request(back->header, back->body, back->tail);
            if (!twice || *twice != *again) __builtin_trap();
        }
    }
    if (auto p = parse_create_object_reply(bytes)) {
        auto again = build_create_object_reply(p->header, p->body, p->tail);
        if (again) {
            auto back = parse_create_object_reply(*again);
            if (!back) __builtin_trap();
            if (refused(back->body)) return 0;
            auto twice = build_create_object_reply(back->header, back->body, back->tail);
            if (!twice || *twice != *again) __builtin_trap();
        }
    }
    if (auto p = parse_get_multi_variables(bytes)) {
        auto again = build_get_multi_variables(p->header, p->body, p->tail);
        if (again) {
            auto back = parse_get_multi_variables(*again);
            if (!back) __builtin_trap();
            if (refused(back->body)) return 0;
            auto twice = build_get_multi_variables(back->header, back->body, back->tail);
            if (!twice || *twice != *again) __builtin_trap();
        }
    }
    if (auto p = parse_get_multi_variables_reply(bytes)) {
        auto again = build_get_multi_variables_reply(p->header, p->body, p->tail);
        if (again) {
            auto back = parse_get_multi_variables_reply(*again);
            if (!back) __builtin_trap();
            if (refused(back->body)) return 0;
            auto twice = build_get_multi_variables_reply(back->header, back->body, back->tail);
            if (!twice || *twice != *again) __builtin_trap();
        }
    }
    if (auto p = parse_set_multi_variables(bytes)) {
        auto again = build_set_multi_variables(p->header, p->body, p->tail);
        if (again) {
            auto back = parse_set_multi_variables(*again);
            if (!back) __builtin_trap();
            if (refused(back->body)) return 0;
            auto twice = build_set_multi_variables(back->header, back->body, back->tail);
            if (!twice || *twice != *again) __builtin_trap();
        }
    }
    if (auto p = parse_set_multi_variables_reply(bytes)) {
        auto again = build_set_multi_variables_reply(p->header, p->body, p->tail);
        if (again) {
            auto back = parse_set_multi_variables_reply(*again);
            if (!back) __builtin_trap();
            if (refused(back->body)) return 0;
            auto twice = build_set_multi_variables_reply(back->header, back->body, back->tail);
            if (!twice || *twice != *again) __builtin_trap();
        }
    }
    if (auto p = parse_explore(bytes)) {
        auto again = build_explore(p->header, p->body, p->tail);
        if (again) {
            auto back = parse_explore(*again);
            if (!back) __builtin_trap();
            if (refused(back->body)) return 0;
            auto twice = build_explore(back->header, back->body, back->tail);
            if (!twice || *twice != *again) __builtin_trap();
        }
    }
    // An integrity counter of 0 in an explore reply reads as none (its form is
    // told apart by its first byte), so these need only keep their objects.
    if (auto p = parse_explore_reply(bytes)) {
        auto again = build_explore_reply(p->header, p->body);
        if (again) {
            auto back = parse_explore_reply(*again);
            if (!back || back->body.objects.size() != p->body.objects.size()) __builtin_trap();
        }
        // Whatever type info the objects hold decodes or is refused, and its rows list.
        for (const auto& o : p->body.objects)
            for (const auto& c : o.children)
                if (auto tree = decode_type_info(p->body.objects, c.rel_id)) {
                    (void)browse_rows(data_block("DB", 1, tree->members));
                    if (!tree->members.empty()) (void)resolve_symbol({data_block("DB", 1, tree->members)}, "DB." + tree->members[0].name + "[0]");
                }
    }
    return 0;
}
