#include "main_thread.hpp"

#include <glib.h>

namespace vantrel::shell {

void run_on_main(std::function<void()> fn) {
    // Inline only on the loop's own thread while it runs. Work from other threads is
    // always queued: g_main_context_invoke would run it on the calling thread whenever
    // the loop is not running (at shutdown), where GTK and WebKit must not be touched.
    GMainContext* context = g_main_context_default();
    if (g_main_context_is_owner(context)) {
        fn();
        return;
    }
    auto* task = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vantrel::shell
