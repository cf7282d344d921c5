#pragma once
// The dialogs and desktop services the page asks for, each answering through a callback on the main thread.
#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::shell {

struct FileFilterSpec {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

void show_save_dialog(GtkWindow* parent, const std::string& default_path, const std::vector<FileFilterSpec>& filters,
                      std::function<void(std::optional<std::string>)> done);

void show_confirm(GtkWindow* parent, const std::string& message, std::function<void(bool)> done);

void write_clipboard(const std::string& text);

// Writes content into the user's Downloads folder under a free name; returns the path written.
std::expected<std::string, std::string> save_download(const std::string& proposed_name, const std::string& content);

}  // namespace vantrel::shell
