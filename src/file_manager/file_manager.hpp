// What other subsystems use of the file manager: the per-session scratch folders.
#pragma once

#include "file_manager/scratch_folders.hpp"
