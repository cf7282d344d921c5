#pragma once

namespace vantrel::shell {

// Makes GTK, and through it the page's prefers-color-scheme, follow the desktop's
// light or dark preference, also when it changes while the window is open.
void follow_desktop_color_scheme();

}  // namespace vantrel::shell
