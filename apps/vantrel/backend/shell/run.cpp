/*
 * Starts the application and runs it until its window closes. Startup goes from the options
 * through GTK to the backend, the window, the bridge and last the web view, which loads the app's
 * start address. The content manager is created first and given to both the bridge and the view,
 * which is how messages from the page reach the bridge. PageEvents, shared by the backend and the
 * bridge, carries events the other way. A test script is read before a window exists, and its
 * presence switches on the test and developer features.
 */
#include "run.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <vantrel/dispatch.hpp>

#include "app_config.hpp"
#include "app_scheme.hpp"
#include "color_scheme.hpp"
#include "embedded_assets.hpp"
#include "page_bridge.hpp"

namespace vantrel::shell {
namespace {

enum : int {
    kWindowWidth = 1280,
    kWindowHeight = 820,
};

struct Options {
    std::optional<std::filesystem::path> test_script;
};

// The prefix must match whole, '=' included: --test-script=/tmp/a.js leaves /tmp/a.js, while
// "--test-script /tmp/a.js" as two arguments is ignored. Other arguments are skipped without an
// error, and a repeated option keeps its last value.
Options parse_options(int argc, char** argv) {
    Options o;
    constexpr std::string_view kTestScript = "--test-script=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.starts_with(kTestScript)) o.test_script = std::string(arg.substr(kTestScript.size()));
    }
    return o;
}

// The page may only ever show itself; links elsewhere go through open_url.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // TRUE tells WebKit that this handler has decided, so it must go together with the ignore
    // call. FALSE at the end leaves the rest, such as responses and the app's own addresses, to
    // the default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The null test comes first so that is_app_uri does not see a null pointer; a request
        // without an address is refused like a foreign one.
        if (!uri || !is_app_uri(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// An icon that is not packed or cannot be decoded is skipped, so a build without icons still gets
// its window.
void set_window_icons(GtkWindow* window) {
    GList* icons = nullptr;
    for (const char* name : {"32x32.png", "128x128.png", "128x128@2x.png"}) {
        const auto answer = serve_asset(packed_icons(), name);
        if (answer.status != AssetStatus::Found) continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, answer.body.data(), answer.body.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            // The loader owns the pixbuf it hands out. The list takes its own reference here,
            // before the loader is released below.
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(pixbuf));
        }
        g_object_unref(loader);
    }
    // GTK keeps its own references to the icons, so the list and the references it holds are freed
    // right after.
    if (icons) gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
}

// Without a GPU render node (virtual machines, remote X, Xvfb) the web process cannot share
// GPU buffers with the window and the page stays blank; shared memory works everywhere.
void choose_renderer() {
    // A value already set in the environment wins, whatever it is. The missing /dev/dri directory
    // serves as the sign that there is no render node.
    if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == nullptr && ::access("/dev/dri", F_OK) != 0) {
        ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    }
}

// The caller owns the returned context and must release it; run does so after the main loop ends.
WebKitWebContext* make_web_context() {
    // Local storage (the device list) lives here and survives restarts.
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), VANTREL_IDENTIFIER, nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), VANTREL_IDENTIFIER, nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                     "base-cache-directory", cache_dir, nullptr);
    g_free(data_dir);
    g_free(cache_dir);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The scheme must be known to the context before a view made from it loads the start address,
    // or that load fails.
    register_app_scheme(context);
    return context;
}

}  // namespace

int run(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    choose_renderer();  // before any thread exists: setenv is not thread-safe
    // Copied before gtk_init_check, which removes the arguments it understands from argc and argv;
    // a restart needs the full list.
    std::vector<std::string> args(argv, argv + argc);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "vantrel: cannot open the display\n");
        return 1;
    }
    g_set_application_name(VANTREL_PRODUCT_NAME);
    g_set_prgname(VANTREL_IDENTIFIER);
    follow_desktop_color_scheme();

    std::error_code ec;
    // The link gives the real file even when the program was started through PATH or a symlink. It
    // is read at startup because Linux adds " (deleted)" to it once a running file has been
    // replaced by a rename.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) executable = std::filesystem::absolute(args.front());

    std::optional<std::string> test_script;
    if (options.test_script) {
        std::ifstream in(*options.test_script);
        if (!in) {
            std::fprintf(stderr, "vantrel: cannot read %s\n", options.test_script->c_str());
            return 1;
        }
        test_script.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    auto events = std::make_shared<PageEvents>();
    vantrel::Backend backend(events);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, "main");
    gtk_window_set_title(GTK_WINDOW(window), VANTREL_PRODUCT_NAME);
    gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
    set_window_icons(GTK_WINDOW(window));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    {
        // The enclosing block destroys the bridge before content is released, since the bridge
        // keeps a plain pointer to it.
        PageBridge bridge(content, GTK_WINDOW(window), events, backend,
                          BridgeOptions{executable, args, test_script.has_value()});
        if (test_script) {
            WebKitUserScript* script =
                webkit_user_script_new(test_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
        }
        WebKitWebContext* context = make_web_context();
        auto* view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, test_script.has_value());
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, test_script.has_value());
        g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
        // Returning null opens no window. The plus sign turns the lambda into a function pointer,
        // which the cast in G_CALLBACK needs.
        g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                             return nullptr;
                         }),
                         nullptr);
        // Closing the window destroys the view inside gtk_main, while the bridge still exists.
        // Clearing the pointer then keeps the bridge from using a dead view.
        g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer b) {
                             static_cast<PageBridge*>(b)->set_view(nullptr);
                         }),
                         &bridge);
        bridge.set_view(view);
        // The container takes over the view's floating reference, so the view lives exactly as
        // long as the window keeps it.
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        const std::string start(kAppStartUri);
        webkit_web_view_load_uri(view, start.c_str());
        gtk_widget_show_all(window);
        gtk_main();
        g_object_unref(context);
    }
    g_object_unref(content);
    return 0;
}

}  // namespace vantrel::shell
