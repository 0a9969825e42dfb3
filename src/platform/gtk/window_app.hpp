// The window as the program's host: GTK's main loop, the event pump, the desktop services and the
// window shell, handed to the composition root's start-up.
#pragma once

#include <memory>

#include "platform/app_host.hpp"

namespace tessaline::platform {

// Starts GTK and gives the host; the window opens when the start-up hands it the App.
std::unique_ptr<AppHost> make_window_host();

}  // namespace tessaline::platform
