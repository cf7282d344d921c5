/*
 * Shows the save and confirm dialogs and serves clipboard and download requests. The dialogs do
 * not block: each moves its callback to the heap, shows itself and returns, and the response
 * handler later calls the callback and frees both it and the dialog. The clipboard and download
 * functions finish their work before they return. The GTK calls belong on the main thread.
 */
#include "native_dialogs.hpp"

#include <filesystem>

#include "download_target.hpp"

namespace vantrel::shell {

void show_save_dialog(GtkWindow* parent, const std::string& default_path, const std::vector<FileFilterSpec>& filters,
                      std::function<void(std::optional<std::string>)> done) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("Save", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const std::filesystem::path proposed(default_path);
    // A bare "notes.txt" only fills in the name and leaves the folder to GTK; "/home/u/notes.txt"
    // sets the folder /home/u as well.
    if (proposed.has_parent_path() && proposed.is_absolute()) {
        gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
    }
    if (proposed.has_filename()) gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
    for (const auto& spec : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, spec.name.c_str());
        for (const auto& ext : spec.extensions) {
            // Extensions come without a dot, so "json" becomes "*.json"; a lone "*" stays as it is
            // and matches names without a dot too.
            gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    // The dialog outlives this call, so the callback goes to the heap and its pointer travels as
    // the signal's user data.
    auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         auto* cb = static_cast<std::function<void(std::optional<std::string>)>*>(data);
                         // Stays empty on cancel and also when the chosen place has no local file
                         // name, so the callback sees both as no choice.
                         std::optional<std::string> path;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                                 path = file;
                                 g_free(file);
                             }
                         }
                         (*cb)(std::move(path));
                         delete cb;
                         // Drops the reference returned by gtk_file_chooser_native_new; a native
                         // chooser is not a widget and is not destroyed like one.
                         g_object_unref(d);
                     }),
                     callback);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_confirm(GtkWindow* parent, const std::string& message, std::function<void(bool)> done) {
    // The message is passed as an argument to "%s" so that a percent sign in it is not read as a
    // format directive.
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Vantrel");
    auto* callback = new std::function<void(bool)>(std::move(done));
    // A response other than Yes, such as closing the dialog, reaches the callback as false.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto* cb = static_cast<std::function<void(bool)>*>(data);
                         (*cb)(response == GTK_RESPONSE_YES);
                         delete cb;
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     callback);
    gtk_widget_show(dialog);
}

void write_clipboard(const std::string& text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    // Hand the text to a clipboard manager, if one runs, so it outlives the window.
    gtk_clipboard_store(clipboard);
}

std::expected<std::string, std::string> save_download(const std::string& proposed_name, const std::string& content) {
    namespace fs = std::filesystem;
    const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // g_get_user_special_dir returns null when no download folder is configured, hence the
    // fallback under the home directory.
    const fs::path dir = xdg ? fs::path(xdg) : fs::path(g_get_home_dir()) / "Downloads";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("Cannot create " + dir.string() + ": " + ec.message());
    // Tells unused_path which names are taken. symlink_status does not follow links, so a dangling
    // link also counts as taken.
    const auto target = unused_path(dir, safe_file_name(proposed_name), [](const fs::path& p) {
        std::error_code e;
        return fs::exists(fs::symlink_status(p, e));
    });
    GError* error = nullptr;
    // GLib writes a temporary file and renames it over the target, so a failed write leaves no
    // half-written download. The explicit size keeps zero bytes in the content.
    if (!g_file_set_contents(target.c_str(), content.data(), static_cast<gssize>(content.size()), &error)) {
        std::string text = error->message;
        g_error_free(error);
        return std::unexpected(text);
    }
    return target.string();
}

}  // namespace vantrel::shell
