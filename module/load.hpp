// The module body: the statements that the execute step runs once per
// process to fill the module namespace.
#pragma once

#include "host/host.hpp"

namespace module {

// Runs the module body; its failures carry the entry "init pkgrelay".
// Returns None, or null with an exception set.
PyObject* run_module_body() noexcept;

}  // namespace module
