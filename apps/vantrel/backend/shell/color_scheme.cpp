#include "color_scheme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>

namespace vantrel::shell {
namespace {

constexpr const char* kSchema = "org.gnome.desktop.interface";
constexpr const char* kKey = "color-scheme";

void apply(GSettings* settings) {
    gchar* value = g_settings_get_string(settings, kKey);
    const gboolean dark = std::strcmp(value, "prefer-dark") == 0;
    g_free(value);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace

void follow_desktop_color_scheme() {
    // Without the desktop's schema (or the key, on older desktops) GTK's own theme choice stands.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (!schema) return;
    const bool has_key = g_settings_schema_has_key(schema, kKey);
    g_settings_schema_unref(schema);
    if (!has_key) return;
    // Lives as long as the process, so that changes keep arriving.
    GSettings* settings = g_settings_new(kSchema);
    apply(settings);
    g_signal_connect(settings, "changed::color-scheme", G_CALLBACK(+[](GSettings* s, gchar*, gpointer) { apply(s); }),
                     nullptr);
}

}  // namespace vantrel::shell
