// The Tessaline window: everything happens in the start-up of the window shell.
#include "platform/gtk/window_app.hpp"

int main() { return tessaline::platform::run_window_app(); }
