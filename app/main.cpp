// The Tessaline window: the composition root hands itself to the window shell, which runs the
// program until the window closes.
#include "compose.hpp"
#include "platform/gtk/window_app.hpp"

int main() { return tessaline::platform::run_window_app({tessaline::build_app, tessaline::run_setup_step}); }
