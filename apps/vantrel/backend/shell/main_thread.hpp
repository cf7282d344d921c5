#pragma once
// Hands work to the GTK main loop; everything that touches the page or a widget goes through here.
#include <functional>

namespace vantrel::shell {

// Runs fn on the GTK main thread: at once when called there, queued otherwise. Work queued
// after the loop has ended is never run.
void run_on_main(std::function<void()> fn);

}  // namespace vantrel::shell
