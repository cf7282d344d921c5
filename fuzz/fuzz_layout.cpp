// Project files: any text is a project or a line-numbered error, never a crash or a stall.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ostra/layout/name_index.hpp"
#include "ostra/layout/project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The same bytes as a source, an XML tag table and a CSV symbol table.
    for (const char* name : {"fuzz.db", "fuzz.xml", "fuzz.sdf"}) {
        const ostra::layout::ProjectFile files[] = {{name, text}};
        auto project = ostra::layout::build_project(files, {});
        if (!project) {
            if (project.error().text.empty()) __builtin_trap();
            continue;
        }
        const ostra::layout::NameIndex names(*project);
        for (const auto& b : project->blocks) {
            if (b.image.size() != b.length || b.length % 2) __builtin_trap();
            for (const auto& m : b.members)
                if (!names.find(m.name) && m.tag) __builtin_trap();
        }
        (void)names.find("\"x\".y");
    }
    return 0;
}
