#pragma once
// The tags a polling command (watch, record) reads: those the user listed, then
// those its alarms and trigger need, each once; and the alarms over them.
#include <optional>
#include <string>
#include <vector>

#include "cli_common.hpp"
#include "ostra/record/alarm_set.hpp"
#include "ostra/record/record_types.hpp"

namespace vantrel::cli {

struct PolledTags {
    std::vector<ostra::s7::S7Tag> tags;
    std::vector<ostra::record::TagInfo> infos;  // name as given, address, type, unit
    std::size_t listed = 0;                     // the first `listed` were named by the user
    bool by_name = false;                       // names go over the secured route (--protocol secure)

    bool any_name() const {
        for (const auto& t : tags)
            if (!t.symbol.empty()) return true;
        return false;
    }
    // The tag's index, adding it when new; prints the error and gives nullopt for a bad one.
    std::optional<std::size_t> add(const std::string& arg, const LoadedLayout* layout);
    // Adds the tag even when it is there already: the user's list is kept as given.
    std::optional<std::size_t> append(const std::string& arg, const LoadedLayout* layout);
};

// Each `--alarm` text as an alarm over the polled tags (adding the tags it names).
// Prints the first bad one and gives nullopt.
std::optional<std::vector<ostra::record::AlarmDef>> resolve_alarms(const std::vector<std::string>& texts,
                                                                   PolledTags& polled, const LoadedLayout* layout);

// One line per alarm transition on stdout: text or a JSON object.
void print_alarm(const ostra::record::AlarmSet& set, const ostra::record::AlarmTransition& t, const PolledTags& polled,
                 bool json);

// What --help says about the alarm syntax.
extern const char* const kAlarmHelp;

}  // namespace vantrel::cli
