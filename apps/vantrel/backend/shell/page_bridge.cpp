/*
 * Connects the embedded page's script with the native side. A message from the page arrives in
 * on_message, which checks the caller and the shape, then passes it to handle, where the "op"
 * field picks the work. Answers travel back through a ReplyHandle as JSON text, while update
 * progress goes out separately as events run as script in the view. Slow work runs on other
 * threads and returns through run_on_main, so the update state, the view and the replies are
 * touched on the main thread only.
 */
#include "page_bridge.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app_scheme.hpp"
#include "bridge_script.hpp"
#include "main_thread.hpp"
#include "native_dialogs.hpp"
#include "vantrel/json_text.hpp"

namespace vantrel::shell {

using vantrel::Json;

namespace {

constexpr const char* kHandlerName = "vantrel";
constexpr const char* kUpdateEvent = "vantrel:update-progress";

// Builds the call as JavaScript source, with both arguments written as JSON literals so that
// quotes in them cannot end the expression. The && makes it a no-op in a document without the
// bridge object. Invalid UTF-8 in the payload is replaced, as dump would otherwise throw.
std::string dispatch_script(std::string_view event, const Json& payload) {
    return "window.__VANTREL_BRIDGE__&&window.__VANTREL_BRIDGE__.__dispatch(" + Json(std::string(event)).dump() + "," +
           payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
}

void evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

}  // namespace

// One pending answer to the page. Answers exactly once; a handle dropped without
// an answer rejects the page's promise rather than leaving it pending. Created, used
// and dropped on the main thread only.
class ReplyHandle {
public:
    // Takes its own references to the reply and the context, since both must last beyond the
    // signal handler when the answer comes later.
    ReplyHandle(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~ReplyHandle() {
        if (reply_) fail("The window closed before the call ended");
        // Released last because fail above still needs the context to build its string.
        g_object_unref(context_);
    }
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;

    void ok(const Json& value) { send(Json{{"ok", value}}); }
    void fail(const std::string& text) { send(Json{{"err", text}}); }
    // Errors from the backend go out in the form error_json gives them, not as the plain text that
    // fail sends.
    void answer(const vantrel::Outcome& outcome) { outcome ? ok(*outcome) : send(vantrel::error_json(outcome.error())); }

private:
    void send(const Json& body) {
        // A null reply_ marks the handle as answered, so a second answer is ignored and the
        // destructor stays quiet.
        if (!reply_) return;
        const auto text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
        JSCValue* value = jsc_value_new_string(context_, text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply_);
        reply_ = nullptr;
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

// May be called from a worker thread: the script is built there, but view_ is dereferenced only on
// the main thread when the work runs. An event queued before the view was detached is therefore
// dropped.
void PageEvents::emit(std::string_view event, const Json& payload) {
    run_on_main([view = view_, script = dispatch_script(event, payload)] {
        if (*view) evaluate(*view, script);
    });
}

void PageEvents::attach(WebKitWebView* view) { *view_ = view; }

std::string PageBridge::injected_script(bool test_mode) {
    // The flag comes before the bridge script so that it is already set when that script runs.
    return std::string(test_mode ? "window.__VANTREL_TEST_MODE__ = true;\n" : "") + kBridgeScript;
}

PageBridge::PageBridge(WebKitUserContentManager* content, GtkWindow* window, std::shared_ptr<PageEvents> events,
                       vantrel::Backend& backend, BridgeOptions options)
    : content_(content),
      window_(window),
      events_(std::move(events)),
      backend_(backend),
      options_(std::move(options)),
      updater_(built_in_updater_config()) {
    // Tests point the check at loopback so that no traffic leaves the machine, and sign
    // their own releases with a key made for the test.
    if (options_.test_mode) {
        if (const char* endpoint = std::getenv("VANTREL_TEST_UPDATE_ENDPOINT")) updater_.endpoint = endpoint;
        if (const char* key = std::getenv("VANTREL_TEST_UPDATE_PUBKEY")) updater_.public_key = key;
    }
    const auto script = injected_script(options_.test_mode);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName, nullptr);
    // The detail after "::" must equal kHandlerName, or messages would never reach on_message. The
    // handler gets a raw this, so the id is kept for the destructor to disconnect.
    handler_id_ = g_signal_connect(content_, "script-message-with-reply-received::vantrel", G_CALLBACK(on_message), this);
}

PageBridge::~PageBridge() {
    g_signal_handler_disconnect(content_, handler_id_);
    // Events still queued, or emitted later by a running download that shares events_, now find no
    // view and do nothing.
    events_->attach(nullptr);
}

void PageBridge::set_view(WebKitWebView* view) {
    // Until this is called, on_message finds no view and refuses each message.
    view_ = view;
    events_->attach(view);
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
    auto* bridge = static_cast<PageBridge*>(self);
    // Shared because the answer may be sent from a callback or another thread's follow-up, and
    // std::function needs closures that can be copied.
    auto handle = std::make_shared<ReplyHandle>(reply, jsc_value_get_context(value));
    // Only the embedded page may call: a view that was led elsewhere gets no answer but a refusal.
    const char* uri = bridge->view_ ? webkit_web_view_get_uri(bridge->view_) : nullptr;
    if (!uri || !is_app_uri(uri)) {
        handle->fail("Refused: the caller is not the application's page");
        return TRUE;
    }
    Json message;
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        // Repeated keys are kept, so a command refuses them here as it does in browser mode.
        auto parsed = vantrel::parse_json_keeping_duplicates(text);
        g_free(text);
        // A message that is not a string or does not parse leaves message null, which the check
        // below refuses.
        if (parsed) message = std::move(*parsed);
    }
    if (!message.is_object() || !message.contains("op") || !message["op"].is_string()) {
        handle->fail("Malformed bridge message");
        return TRUE;
    }
    bridge->handle(std::move(message), handle);
    return TRUE;
}

void PageBridge::handle(Json message, std::shared_ptr<ReplyHandle> reply) {
    // on_message has checked that "op" is a string, so this get cannot throw.
    const auto op = message["op"].get<std::string>();
    // Reads an optional string field; a missing field or one of another type gives an empty
    // string.
    auto text = [&](const char* key) {
        const auto it = message.find(key);
        return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
    };

    if (op == "invoke") {
        const auto it = message.find("args");
        // Moves only the "args" value out, so the "cmd" field can still be read from message
        // afterwards. Without "args" the command gets an empty object.
        Json args = it != message.end() ? std::move(*it) : Json::object();
        // Each closure hands its reference on, so the last one is always dropped on the main thread.
        backend_.dispatch_parsed(text("cmd"), std::move(args), [reply](vantrel::Outcome outcome) mutable {
            // The outer lambda is mutable because moving from a const capture would only copy it
            // and leave a reference behind on the calling thread.
            run_on_main([reply = std::move(reply), outcome = std::move(outcome)] { reply->answer(outcome); });
        });
    } else if (op == "confirm") {
        show_confirm(window_, text("message"), [reply](bool yes) { reply->ok(yes); });
    } else if (op == "writeClipboard") {
        write_clipboard(text("text"));
        reply->ok(nullptr);
    } else if (op == "saveDialog") {
        std::vector<FileFilterSpec> filters;
        if (const auto it = message.find("filters"); it != message.end() && it->is_array()) {
            for (const auto& f : *it) {
                // Entries of the wrong type are skipped, so one bad filter does not stop the
                // dialog.
                if (!f.is_object()) continue;
                FileFilterSpec spec{f.value("name", std::string()), {}};
                if (const auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
                    for (const auto& e : *ext) {
                        if (e.is_string()) spec.extensions.push_back(e.get<std::string>());
                    }
                }
                filters.push_back(std::move(spec));
            }
        }
        show_save_dialog(window_, text("defaultPath"), filters, [reply](std::optional<std::string> path) {
            // A cancelled dialog is a successful answer with null, not an error.
            path ? reply->ok(*path) : reply->ok(nullptr);
        });
    } else if (op == "download") {
        gsize size = 0;
        const auto data = text("data");
        guchar* raw = g_base64_decode(data.c_str(), &size);
        // Built with the decoded size, since binary content may hold zero bytes.
        const std::string content(reinterpret_cast<const char*>(raw), size);
        g_free(raw);
        const auto saved = save_download(text("fileName"), content);
        saved ? reply->ok(*saved) : reply->fail(saved.error());
    } else if (op == "checkUpdate") {
        // The check would block the main loop, so it runs on a detached thread. It captures copies
        // and not this, because the bridge may be destroyed before the thread ends.
        std::thread([state = update_, reply = std::move(reply), config = updater_]() mutable {
            auto offer = check_for_update(config);
            run_on_main([state, reply = std::move(reply), offer = std::move(offer)] {
                // A failed check is no offer: the page shows nothing either way.
                if (!offer || !*offer) return reply->ok(nullptr);
                // Kept on the native side: downloadAndInstall later works from this stored offer,
                // and the page gets only the fields it displays.
                const auto& o = state->offer.emplace(**offer);
                reply->ok(Json{{"version", o.version}, {"notes", o.notes}, {"pub_date", o.pub_date}});
            });
        }).detach();
    } else if (op == "downloadAndInstall") {
        // The page names just a version, which must match the stored offer. With 1.4.0 on offer, a
        // request for 1.3.0 is refused, as is one made before an offer was found.
        if (!update_->offer || update_->offer->version != text("version"))
            return reply->fail("No update has been offered");
        if (update_->installing) return reply->fail("An update is already being installed");
        // Set before the thread starts and cleared in its follow-up, both on the main thread, so
        // two quick requests cannot both pass the test above and no lock is needed.
        update_->installing = true;
        std::thread([state = update_, reply = std::move(reply), config = updater_, offer = *update_->offer,
                     exe = options_.executable,
                     events = events_]() mutable {
            InstallObserver observer{
                [events](std::optional<std::uint64_t> total) {
                    Json e{{"event", "Started"}};
                    // The length is left out when the total is unknown, so the page must cope with
                    // a "Started" event without it.
                    if (total) e["length"] = *total;
                    events->emit(kUpdateEvent, e);
                },
                [events](std::size_t chunk) { events->emit(kUpdateEvent, Json{{"event", "Progress"}, {"length", chunk}}); },
                [events] { events->emit(kUpdateEvent, Json{{"event", "Finished"}}); },
            };
            auto done = download_and_install(config, offer, exe, observer);
            run_on_main([state, reply = std::move(reply), done = std::move(done)] {
                // Cleared on success and on failure, so a failed install can be tried again.
                state->installing = false;
                done ? reply->ok(nullptr) : reply->fail(done.error());
            });
        }).detach();
    } else if (op == "restart") {
        std::vector<char*> argv;
        // execv wants mutable char pointers ending in a null pointer. These point into the strings
        // of options_.argv, which stay in place until the call.
        for (auto& a : options_.argv) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(options_.executable.c_str(), argv.data());
        // Reached only when execv fails; on success the new program replaces this process and no
        // reply is sent.
        reply->fail(std::string("Restart failed: ") + std::strerror(errno));
    } else if (options_.test_mode && op == "testReport") {
        std::printf("VANTREL-TEST %s\n", text("line").c_str());
        // Output to a pipe is buffered, so without the flush a reading test would not see the line
        // at once.
        std::fflush(stdout);
        reply->ok(nullptr);
    } else if (options_.test_mode && op == "testQuit") {
        // Answered before the window is asked to close, while the page is still there to receive
        // the reply.
        reply->ok(nullptr);
        gtk_window_close(window_);
    } else {
        // Outside test mode the two test operations also end here, like an unknown name.
        reply->fail("Unknown bridge operation " + op);
    }
}

}  // namespace vantrel::shell
