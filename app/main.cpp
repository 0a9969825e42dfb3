// The Tessaline window: the window shell is the host the composition root starts the program in;
// it runs until the window closes.
#include "compose.hpp"
#include "platform/gtk/window_app.hpp"

int main() { tessaline::start_app(*tessaline::platform::make_window_host()); }
