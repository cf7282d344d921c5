#pragma once
// Hands work to the GTK main loop; everything that touches the page or a widget goes through here.
#include <functional>

namespace vantrel::shell {

// Runs fn on the thread of the default main context: at once when called there, later otherwise.
void run_on_main(std::function<void()> fn);

}  // namespace vantrel::shell
