// open_url runs on the caller's thread and returns at once.
#include "vantrel/commands.hpp"
#include "vantrel/url_opener.hpp"

namespace vantrel {

Outcome cmd_open_url(const Args& args) {
    auto url = args.get<std::string>("url");
    if (!url) return std::unexpected(url.error());
    if (auto opened = open_in_browser(*url); !opened) return std::unexpected(CommandError(ErrorKind::Internal, opened.error()));
    return Json(nullptr);
}

}  // namespace vantrel
