#pragma once
// Connects the page to the command layer and to the platform operations: one
// script message handler for calls, evaluated script for events.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vantrel/dispatch.hpp>

#include "update_manifest.hpp"
#include "updater.hpp"

namespace vantrel::shell {

struct BridgeOptions {
    std::filesystem::path executable;  // what the updater replaces and restart runs
    std::vector<std::string> argv;     // arguments for the restart
    bool test_mode = false;            // enables the test's report and quit operations
};

// Delivers backend events to the page; safe to call from any thread.
class PageEvents : public vantrel::EventSink {
public:
    void emit(std::string_view event, const vantrel::Json& payload) override;
    void attach(WebKitWebView* view);  // main thread only; nullptr detaches
private:
    std::shared_ptr<WebKitWebView*> view_ = std::make_shared<WebKitWebView*>(nullptr);
};

class PageBridge {
public:
    PageBridge(WebKitUserContentManager* content, GtkWindow* window, std::shared_ptr<PageEvents> events,
               vantrel::Backend& backend, BridgeOptions options);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    void set_view(WebKitWebView* view);

    // The script that defines window.__VANTREL_BRIDGE__.
    static std::string injected_script(bool test_mode);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(vantrel::Json message, std::shared_ptr<class ReplyHandle> reply);

    WebKitUserContentManager* content_;
    GtkWindow* window_;
    WebKitWebView* view_ = nullptr;
    std::shared_ptr<PageEvents> events_;
    vantrel::Backend& backend_;
    BridgeOptions options_;
    UpdaterConfig updater_;
    // Touched on the main thread only. The update's worker threads hold it, not
    // the bridge, so a window closed during a check or an install leaves them
    // nothing that dangles.
    struct UpdateState {
        std::optional<UpdateManifest> offer;
        bool installing = false;
    };
    std::shared_ptr<UpdateState> update_ = std::make_shared<UpdateState>();
    gulong handler_id_ = 0;
};

}  // namespace vantrel::shell
